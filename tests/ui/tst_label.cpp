// The window with labels: a hand scanner (keystrokes 5 ms apart, each scan ending in Enter) fills
// the entries and burns a board, the label's picture shows beside the log, and ConfirmScan catches a
// wrong sticker before it lets the next board go.
#include "UiTestSupport.h"

#include "AttemptTrace.h"
#include "BoardProcess.h"
#include "BurnJob.h"
#include "ControlIds.h"
#include "ExtraItems.h"
#include "LabelPanel.h"
#include "LabelPrinter.h"
#include "LogView.h"
#include "PortList.h"
#include "SerialComm.h"

#include <QLabel>

#include <fstream>

namespace {
const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";
} // namespace

class TestLabel : public QObject {
    Q_OBJECT
private slots:
    void init();
    void scannedEntriesBurnAndConfirmScanCatchesAWrongSticker();

private:
    // As a hand scanner types: one key every 5 ms, then Enter.
    static void Scan(QWidget* field, const QString& text);
};

void TestLabel::init() {
    ClearStoredEntries();
    SetPortEnumerationForTests(QStringList{QStringLiteral("COM1")});
    g_strLog.clear();
}

void TestLabel::Scan(QWidget* field, const QString& text) {
    QTest::keyClicks(field, text, Qt::NoModifier, 5);
    QTest::keyClick(field, Qt::Key_Return, Qt::NoModifier, 5);
}

void TestLabel::scannedEntriesBurnAndConfirmScanCatchesAWrongSticker() {
    CBoardProcess board({"--flash", "nand", "--bootargs", kNandArgs});
    CTempDir dir;
    // A fixed key item after the typed one: Enter from the typed one still burns.
    std::ofstream(dir.File("BurnConfig.ini"), std::ios::binary)
        << "[BurnConfig]\r\nCfgName=sn|hwver:A1\r\n[Label]\r\nPrinter=file:labels\r\nSymbology="
           "qr\r\nConfirmScan=1\r\n";
    BurnConfig config;
    config.m_strModuleDir = dir.Path();
    LoadBurnConfig(config);
    ParseItemLists(config);
    QCOMPARE(QString::fromStdString(LabelSettingsProblem(config)), QString());
    {
        CAttemptTrace trace({"label-st", ""});
        CLabelPrinter printer(config);
        CBrisvaneDlg::tagOptions options;
        options.strExtraPort = QString::fromStdString(board.PortPath());
        CBrisvaneDlg dialog(config, g_SerialComm, options);
        QVERIFY(ShowAndActivate(dialog));
        CLabelPanel* panel = dialog.LabelPanel();
        QVERIFY(panel);
        CDialogRecorder recorder;

        dialog.Control(IDC_MAC)->setFocus(Qt::MouseFocusReason);
        Scan(dialog.Control(IDC_MAC), QStringLiteral("00:1a:2b:3c:4d:5e"));
        QCOMPARE(QApplication::focusWidget(), dialog.Control(IDC_ID_STRING));
        Scan(QApplication::focusWidget(), QStringLiteral("SN0001"));
        QCOMPARE(QApplication::focusWidget(), dialog.Control(IDC_SINGLE_NET));
        dialog.Control(IDC_KEY_STRING)->setFocus(Qt::MouseFocusReason);
        Scan(dialog.Control(IDC_KEY_STRING), QStringLiteral("K7"));
        // The last scan's Enter pressed OK: the board burns and its label asks for a scan.
        QTRY_VERIFY_WITH_TIMEOUT(panel->Checking(), 60000);
        QCOMPARE(recorder.Texts(), QStringList());
        QVERIFY(g_strLog.find("Burn successfully!") != std::string::npos);
        QVERIFY(panel->Picture()->isVisible());
        QVERIFY(QFile::exists(QString::fromStdString(dir.File("labels/001a2b3c4d5e.png"))));
        QVERIFY(printer.ChecksPending());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel->ScanField()));

        // A neighbour's sticker: an alarm with both values, and the check stays.
        Scan(panel->ScanField(), QStringLiteral("00:1a:2b:3c:4d:5f"));
        QVERIFY(g_strLog.find("WRONG LABEL! Scanned 00:1a:2b:3c:4d:5f, but the board holds MAC "
                              "00:1a:2b:3c:4d:5e, ID SN0001") != std::string::npos);
        QVERIFY(panel->Checking());
        QVERIFY(printer.ChecksPending());
        const QString shots = qEnvironmentVariable("TELVANOR_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QTest::qWait(50);
            QVERIFY(dialog.grab().save(shots + QStringLiteral("/label-window.png"), "PNG"));
        }
        // The right sticker, scanned in another form, settles it.
        Scan(panel->ScanField(), QStringLiteral("001A2B3C4D5E"));
        QVERIFY(!panel->Checking());
        QVERIFY(!printer.ChecksPending());
        QVERIFY(g_strLog.find("Label of 00:1a:2b:3c:4d:5e confirmed.") != std::string::npos);

        // The board's attempt in the trace keeps both scans, its outcome untouched.
        QVERIFY(trace.Flush(std::chrono::milliseconds(5000)));
        PoolResult r;
        std::unique_ptr<IIdentityPool> store =
            OpenIdentityPool("sqlite:" + dir.File(kTraceFileName), dir.Path(), false, r);
        QVERIFY2(store, r.message.c_str());
        std::vector<AttemptRecord> attempts;
        QVERIFY(store->Attempts({}, attempts).Ok());
        QCOMPARE(attempts.size(), std::size_t(1));
        QCOMPARE(attempts[0].outcome, std::string("burnt"));
        QCOMPARE(attempts[0].labelCheck,
                 "[" + LabelCheckEntry("mismatch", "00:1a:2b:3c:4d:5f", "00:1a:2b:3c:4d:5e", "SN0001") + "," +
                     LabelCheckEntry("matched", "001A2B3C4D5E", "00:1a:2b:3c:4d:5e", "SN0001") + "]");
    }
    SetPortEnumerationForTests(std::nullopt);
    QVERIFY(g_pBurnThread.load() == nullptr);
}

TELVANOR_UI_TEST_MAIN(TestLabel)
#include "tst_label.moc"
