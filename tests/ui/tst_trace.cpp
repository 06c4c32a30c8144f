// The trace in the window: a burnt board's attempt carries the operator typed into the window's
// field, the shift's counts at the foot come from the store, and the name is kept for the next start.
#include "UiTestSupport.h"

#include "AttemptTrace.h"
#include "BoardProcess.h"
#include "BurnJob.h"
#include "ControlIds.h"
#include "ExtraItems.h"
#include "IdentityPool.h"
#include "OutcomeBand.h"
#include "PortList.h"
#include "SerialComm.h"
#include "TextTables.h"

#include <QLabel>

#include <fstream>

namespace {

// Passed as the board's --bootargs, so its "print" reports this partition table in place of the
// nand default.
const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";

} // namespace

class TestTrace : public QObject {
    Q_OBJECT

private slots:
    // Each test starts with no stored entries, COM1 as the only enumerated port, and the language
    // whose texts the assertions below compare in English.
    void init() {
        ClearStoredEntries();
        SetPortEnumerationForTests(QStringList{QStringLiteral("COM1")});
        ChooseStartLanguage(2);
    }
    // Clearing the override hands port enumeration back to the real lookup for whatever runs next.
    void cleanup() { SetPortEnumerationForTests(std::nullopt); }
    void operatorAndShiftCounts();
    void noRowWithoutATrace();

private:
    // Called twice on the same folder by the first test; the second call rewrites the ini, but the
    // entries stored by the first window are left in place. CfgName supplies an hwver:A1 item, and
    // the board's port goes in as strExtraPort.
    std::unique_ptr<CBrisvaneDlg> Open(const CTempDir& dir, BurnConfig& config, const std::string& port) {
        std::ofstream(dir.File("BurnConfig.ini"), std::ios::binary) << "[BurnConfig]\r\nCfgName=hwver:A1\r\n";
        config.m_strModuleDir = dir.Path();
        LoadBurnConfig(config);
        ParseItemLists(config);
        CBrisvaneDlg::tagOptions options;
        options.strExtraPort = QString::fromStdString(port);
        auto dialog = std::make_unique<CBrisvaneDlg>(config, g_SerialComm, options);
        return dialog;
    }
};

// The trace is built before the dialog with station "ui-st"; that name comes back from the store
// on every attempt row checked below.
void TestTrace::operatorAndShiftCounts() {
    CTempDir dir;
    CBoardProcess board({"--flash", "nand", "--bootargs", kNandArgs});
    CAttemptTrace trace({"ui-st", ""});
    BurnConfig config;
    std::unique_ptr<CBrisvaneDlg> dialog = Open(dir, config, board.PortPath());
    QVERIFY(ShowAndActivate(*dialog));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("operator"));
    auto* counts = dialog->findChild<QLabel*>(QStringLiteral("shiftCounts"));
    QVERIFY(name && counts);
    // Zero attempts gives a first-pass yield of 0.0 % rather than a division by zero.
    QCOMPARE(counts->text(), QStringLiteral("Shift: 0 good, 0 failed, first-pass yield 0.0 %"));
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, QStringLiteral("mei"));
    CDialogRecorder recorder;
    QTest::mouseClick(Edit(*dialog, IDC_MAC), Qt::LeftButton);
    QTest::keyClicks(Edit(*dialog, IDC_MAC), QStringLiteral("00:1a:2b:3c:4d:5e"));
    QTest::mouseClick(Button(*dialog, IDOK), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->Outcome()->Outcome(), COutcomeBand::State::Ok, 30000);
    // The counts at the foot are read from the store, so the attempt must be written there before
    // they can move to 1 good.
    QVERIFY(trace.Flush(std::chrono::milliseconds(5000)));
    // 1 good out of 1 attempt with no failure gives a yield of 100.0 %.
    QTRY_COMPARE_WITH_TIMEOUT(counts->text(),
                              QStringLiteral("Shift: 1 good, 0 failed, first-pass yield 100.0 %"), 5000);

    if (const QString pictures = qEnvironmentVariable("TELVANOR_SCREENSHOT_DIR"); !pictures.isEmpty())
        QVERIFY(dialog->grab().save(pictures + QStringLiteral("/trace-row.png"), "PNG"));
    PoolResult r;
    std::unique_ptr<IIdentityPool> store =
        OpenIdentityPool("sqlite:" + dir.File(kTraceFileName), dir.Path(), false, r);
    QVERIFY2(store, r.message.c_str());
    std::vector<AttemptRecord> attempts;
    // An empty filter returns every attempt, so exactly one row proves that the single burn was
    // recorded once.
    QVERIFY(store->Attempts({}, attempts).Ok());
    QCOMPARE(attempts.size(), std::size_t(1));
    QCOMPARE(attempts[0].operatorName, std::string("mei"));
    QCOMPARE(attempts[0].station, std::string("ui-st"));
    QCOMPARE(attempts[0].outcome, std::string("burnt"));
    QCOMPARE(attempts[0].mac, std::string("00:1a:2b:3c:4d:5e"));

    // Kept with the entries: the next window offers the same name.
    dialog.reset();
    // Blanking the trace's own operator forces the name shown by the new window to come from the
    // stored entries; the trace then picks it up again.
    trace.SetOperator("");
    dialog = Open(dir, config, board.PortPath());
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("operator"))->text(), QStringLiteral("mei"));
    QCOMPARE(trace.Operator(), std::string("mei"));
}

// Built with no CAttemptTrace alive, so the window must not offer an operator field.
void TestTrace::noRowWithoutATrace() {
    CTempDir dir;
    BurnConfig config;
    std::unique_ptr<CBrisvaneDlg> dialog = Open(dir, config, "/dev/null");
    QVERIFY(!dialog->findChild<QLineEdit*>(QStringLiteral("operator")));
}

TELVANOR_UI_TEST_MAIN(TestTrace)
#include "tst_trace.moc"
