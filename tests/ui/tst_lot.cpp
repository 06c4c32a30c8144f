// The window burning from a lot ([Pool] in BurnConfig.ini): the MAC, ID and rule controls stay
// off, the job shows its unit and how many are left, closing during the chain gives the waiting
// job's unit back, the lot's units never become the saved typed entries, and a board that failed
// after its flash write leaves its unit uncertain while the next board takes a fresh one.
#include "UiTestSupport.h"

#include "BoardProcess.h"
#include "BurnJob.h"
#include "ControlIds.h"
#include "ExtraItems.h"
#include "LogView.h"
#include "PortList.h"
#include "SavedEntries.h"
#include "SerialComm.h"
#include "TestPool.h"

#include <QElapsedTimer>

#include <fstream>

class TestLotWindow : public QObject {
    Q_OBJECT
private slots:
    void init() {
        ClearStoredEntries();
        SetPortEnumerationForTests(QStringList{QStringLiteral("COM1")});
        g_strLog.clear();
    }
    void cleanup() { SetPortEnumerationForTests(std::nullopt); }
    void chainFromALot();
    void failedBoardLeavesItsUnitUncertain();
};

namespace {

const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";

// A configuration in a temporary folder that names the lot W1 of store.
std::unique_ptr<BurnConfig> LotConfig(CTestPool& store, const CTempDir& dir) {
    std::ofstream(dir.File("BurnConfig.ini"), std::ios::binary)
        << "[BurnConfig]\r\n[Pool]\r\nPool=" << store.Url() << "\r\nLot=W1\r\n";
    auto config = std::make_unique<BurnConfig>();
    config->m_strModuleDir = dir.Path();
    LoadBurnConfig(*config);
    ParseItemLists(*config);
    return config;
}

// The lot W1 of 256 units in store.
bool MakeLot(CTestPool& store) {
    std::unique_ptr<IIdentityPool> pool = store.Open();
    return pool &&
           pool->CreateLot(TestLot("W1", "02:00:00:00:01:00", "02:00:00:00:01:ff", "SN", "0001", "0256"))
               .Ok();
}

LotStatus StatusOf(CTestPool& store) {
    std::unique_ptr<IIdentityPool> pool = store.Open();
    std::vector<LotStatus> status;
    if (!pool || !pool->Status("W1", status).Ok() || status.empty())
        return LotStatus();
    return status.front();
}

std::string DeviceInfoAt(CBoardProcess& board) {
    const std::vector<std::uint8_t> flash = board.Flash();
    if (flash.size() < 0x100000 + 24)
        return std::string();
    return std::string(flash.begin() + 0x100000, flash.begin() + 0x100000 + 24);
}

} // namespace

void TestLotWindow::chainFromALot() {
    CTestPool store("sqlite");
    QVERIFY(MakeLot(store));
    // What the operator last typed without a lot: it stays the saved typed entries.
    WriteStoredEntries({QStringLiteral("COM1"), QStringLiteral("00:11:22:33:44:55"), 2, 0, 0});
    CBoardProcess board({"--flash", "nand", "--bootargs", kNandArgs});
    CTempDir dir;
    const std::unique_ptr<BurnConfig> config = LotConfig(store, dir);
    QCOMPARE(config->m_strLot, std::string("W1"));
    CBrisvaneDlg::tagOptions options;
    options.strExtraPort = QString::fromStdString(board.PortPath());
    auto dialog = std::make_unique<CBrisvaneDlg>(*config, g_SerialComm, options);
    QVERIFY(ShowAndActivate(*dialog));
    PortBox(*dialog)->setCurrentIndex(PortBox(*dialog)->findText(options.strExtraPort));
    for (int id : {IDC_MAC, IDC_ID_STRING, IDC_ID_NUMBER, IDC_RULE_CLEAR, IDC_RULE_INCREASE,
                   IDC_RULE_DECREASE, IDC_SINGLE_NET, IDC_DOUBLE_NET, IDC_HEX_RULE})
        QVERIFY2(!dialog->Control(id)->isEnabled(), qPrintable(QString::number(id)));
    QVERIFY(Button(*dialog, IDOK)->isEnabled());

    // A message box would be a failed job; answered and recorded, it fails the test instead of waiting.
    CDialogRecorder recorder;
    // One board only: the board freezes when the next job shows its unit. That job waits in the
    // window's call at that moment and has not sent a byte, so it waits for a board that never
    // comes until the window is closed.
    connect(Edit(*dialog, IDC_MAC), &QLineEdit::textChanged, this, [&board](const QString& text) {
        if (text == QStringLiteral("02:00:00:00:01:01"))
            board.Freeze(true);
    });
    QTest::mouseClick(Button(*dialog, IDOK), Qt::LeftButton);
    // The first board is burnt with unit 0; the next job shows unit 1 (MAC, then ID, then the log
    // line) while it waits.
    QTRY_VERIFY_WITH_TIMEOUT(g_strLog.find("Unit 1 of lot 'W1' reserved: MAC 02:00:00:00:01:01, ID SN0002. "
                                           "254 unit(s) left.") != std::string::npos,
                             60000);
    QCOMPARE(Edit(*dialog, IDC_MAC)->text(), QStringLiteral("02:00:00:00:01:01"));
    QCOMPARE(Edit(*dialog, IDC_ID_NUMBER)->text(), QStringLiteral("0002"));
    QVERIFY(g_pBurnThread.load() != nullptr);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    dialog.reset(); // ends the run: the waiting job's unit goes back, the pool closes
    QCOMPARE(recorder.Texts(), QStringList());
    board.Stop();
    QCOMPARE(DeviceInfoAt(board), std::string("02:00:00:00:01:00\0SN0001", 24));

    const LotStatus status = StatusOf(store);
    QCOMPARE(status.burnt, std::uint64_t(1));
    QCOMPARE(status.reserved + status.uncertain, std::uint64_t(0));
    QCOMPARE(status.next->index, std::uint64_t(1));
    // A start without the lot offers the typed MAC, not a unit the lot hands out again.
    const std::optional<tagSavedEntries> saved = LoadSavedEntries();
    QVERIFY(saved);
    QCOMPARE(saved->strMacAddress, QStringLiteral("00:11:22:33:44:55"));
    QCOMPARE(saved->nMacAddressChangeMode, 2);
}

void TestLotWindow::failedBoardLeavesItsUnitUncertain() {
    CTestPool store("sqlite");
    QVERIFY(MakeLot(store));
    // The first flash write fails after its erase: that board may hold unit 0.
    CBoardProcess board({"--flash", "nand", "--bootargs", kNandArgs, "--error-on", "nand write:1"});
    CTempDir dir;
    const std::unique_ptr<BurnConfig> config = LotConfig(store, dir);
    CBrisvaneDlg::tagOptions options;
    options.strExtraPort = QString::fromStdString(board.PortPath());
    options.bUseSavedEntries = false;
    auto dialog = std::make_unique<CBrisvaneDlg>(*config, g_SerialComm, options);
    QVERIFY(ShowAndActivate(*dialog));
    PortBox(*dialog)->setCurrentIndex(PortBox(*dialog)->findText(options.strExtraPort));
    CDialogRecorder recorder;
    QTest::mouseClick(Button(*dialog, IDOK), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.Texts().size(), 1, 60000);
    QTRY_VERIFY(Button(*dialog, IDOK)->isEnabled());
    QTRY_VERIFY(g_strLog.find("may be in the failed board") != std::string::npos);
    QCOMPARE(StatusOf(store).uncertain, std::uint64_t(1));
    // The operator tries the next board: it takes unit 1, never the failed board's unit 0.
    connect(Edit(*dialog, IDC_MAC), &QLineEdit::textChanged, this, [&board](const QString& text) {
        if (text == QStringLiteral("02:00:00:00:01:02"))
            board.Freeze(true);
    });
    QTest::mouseClick(Button(*dialog, IDOK), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(g_strLog.find("Unit 2 of lot 'W1' reserved") != std::string::npos, 60000);
    dialog.reset();
    board.Stop();
    QCOMPARE(DeviceInfoAt(board), std::string("02:00:00:00:01:01\0SN0002", 24));
    const LotStatus status = StatusOf(store);
    QCOMPARE(status.burnt, std::uint64_t(1));
    QCOMPARE(status.uncertain, std::uint64_t(1));
    QCOMPARE(status.reserved, std::uint64_t(0));
}

TELVANOR_UI_TEST_MAIN(TestLotWindow)
#include "tst_lot.moc"
