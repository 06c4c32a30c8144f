// The main window on the offscreen platform: opening, saved entries, port list, Enter key, rule and
// network-port buttons, the burn command's refusals, language switching, the About box.
#include "UiTestSupport.h"

#include "AboutDlg.h"
#include "BurnJob.h"
#include "ControlIds.h"
#include "EntriesWindow.h"
#include "ExtraItems.h"
#include "LogView.h"
#include "OutcomeBand.h"
#include "PortList.h"
#include "SerialComm.h"
#include "StationWindow.h"
#include "StrUtil.h"
#include "TextTables.h"
#include "UiText.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

// Registers std::string with Qt's meta-type system, so that a std::string value can be held in a
// QVariant.
Q_DECLARE_METATYPE(std::string)

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function and cleanup after it, so each test below
    // starts from the same stored entries, port list and log.
    void init();
    void cleanup();

    // Each slot named with a _data suffix supplies the rows for the test of the same name. QFETCH
    // and QTEST read those rows by column name, and each row runs as its own test.
    void opensWithDefaults();
    void controlsDoNotOverlap();
    void tabOrder();
    void noGapAboveTheRuleRow_data();
    void noGapAboveTheRuleRow();
    void savedEntriesAtOpening_data();
    void savedEntriesAtOpening();
    void entriesSavedAtClosing_data();
    void entriesSavedAtClosing();
    void portListFallbackAndSorting();
    void extraPortFromCommandLine();
    void enterKey_data();
    void enterKey();
    void ruleButtonsSwitchNumberParts();
    void networkPortPair_data();
    void networkPortPair();
    void placeholdersDrawnAsPlaceholders();
    void placeholdersOnFocus_data();
    void placeholdersOnFocus();
    void burnRefusals_data();
    void burnRefusals();
    void opensInConfiguredLanguage_data();
    void opensInConfiguredLanguage();
    void languageSwitchBackAndForth();
    void aboutBox();
    void outcomeBandFollowsTheBoards();
    void menuBar();

private:
    // Texts of every control whose text follows the language, plus the offset label and the menu.
    QStringList LanguageTexts(CBrisvaneDlg& dialog, int offsetLabelId);
};

namespace {

// The refusal of an invalid MAC: the message as it always was, the accepted forms on the next line.
const char kInvalidMac[] =
    "Invalid machine address!\nAccepted forms: 12 hexadecimal digits (00a1bbc344E5), or "
    "six pairs of them separated by colons (00:a1:bb:c3:44:E5).";

// The edit is empty and shows the placeholder grey.
bool ShowsPlaceholder(CBrisvaneDlg& dialog, int id, const char* placeholder) {
    // The check needs both conditions: the edit holds no text and its placeholderText equals the
    // expected literal. An edit whose real text is "<String>" therefore does not count as showing
    // the placeholder.
    const QLineEdit* edit = Edit(dialog, id);
    return edit->text().isEmpty() && edit->placeholderText() == QLatin1String(placeholder);
}

} // namespace

void TestMainWindow::init() {
    ClearStoredEntries();
    // The three ports are listed out of order. opensWithDefaults expects them back as COM1, COM10,
    // COM2, so this order makes the window's sorting visible.
    SetPortEnumerationForTests(
        QStringList{QStringLiteral("COM2"), QStringLiteral("COM10"), QStringLiteral("COM1")});
    ForceComFallbackForTests(false);
    g_strLog.clear();
}

void TestMainWindow::cleanup() {
    // std::nullopt gives the port list back to the real enumeration instead of the test list.
    SetPortEnumerationForTests(std::nullopt);
    ForceComFallbackForTests(false);
    // No test may leave a burn thread behind. A test that starts a job and returns before it ends
    // fails here.
    QVERIFY(g_pBurnThread.load() == nullptr);
}

void TestMainWindow::opensWithDefaults() {
    const auto config = MakeConfig("0x10", "sn");
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Telvanor V3.3"));
    // The names are compared as strings: COM10 comes before COM2 because '1' sorts before '2' at
    // the fourth character.
    QCOMPARE(PortNames(dialog), QStringList({"COM1", "COM10", "COM2"}));
    // With nothing stored, the first entry of the sorted list is selected.
    QCOMPARE(PortBox(dialog)->currentText(), QStringLiteral("COM1"));
    QCOMPARE(Edit(dialog, IDC_MAC)->text(), QString());
    QVERIFY(Button(dialog, IDC_RULE_CLEAR)->isChecked());
    QVERIFY(!Button(dialog, IDC_RULE_INCREASE)->isChecked());
    QVERIFY(!Button(dialog, IDC_RULE_DECREASE)->isChecked());
    QVERIFY(Button(dialog, IDC_SINGLE_NET)->isChecked());
    QVERIFY(!Button(dialog, IDC_DOUBLE_NET)->isChecked());
    QVERIFY(!Button(dialog, IDC_SAVE_RECORDS)->isChecked());
    // Under the Clear rule, which is checked at opening, every number part and the hex rule are
    // off. The string parts, the MAC, the port box and OK stay on.
    for (int id : {IDC_ID_NUMBER, IDC_HEX_RULE, IDC_EXTRA_NUMBER, IDC_KEY_NUMBER})
        QVERIFY2(!dialog.Control(id)->isEnabled(), qPrintable(dialog.Control(id)->objectName()));
    for (int id : {IDC_MAC, IDC_ID_STRING, IDC_EXTRA_STRING, IDC_KEY_STRING, IDC_SERIAL_PORT, IDOK})
        QVERIFY(dialog.Control(id)->isEnabled());
    for (int id : {IDC_ID_STRING, IDC_EXTRA_STRING})
        QVERIFY(ShowsPlaceholder(dialog, id, "<String>"));
    for (int id : {IDC_ID_NUMBER, IDC_KEY_NUMBER})
        QVERIFY(ShowsPlaceholder(dialog, id, "<Number>"));
    // The chip variant box exists for the job's control set, but is never shown.
    QVERIFY(!dialog.Control(IDC_CHIP_VARIANT)->isVisibleTo(&dialog));
    QVERIFY(dialog.Control(IDC_CHIP_VARIANT)->isEnabled());
    QCOMPARE(Button(dialog, IDOK)->text(), QStringLiteral("OK"));
    QCOMPARE(Button(dialog, IDCANCEL)->text(), QStringLiteral("Cancel"));
    // The key row's label is the configured item name "sn" followed by a colon.
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("IDC_KEY_LABEL0"))->text(), QStringLiteral("sn:"));

    QVERIFY(ShowAndActivate(dialog));
    // The MAC edit holds the focus once the window is shown and active.
    QCOMPARE(QApplication::focusWidget(), dialog.Control(IDC_MAC));
    // Fixed size: the template's 307 dialog units wide below the menu bar, no higher than its 390
    // (the rows' unused space is left out, see noGapAboveTheRuleRow).
    const QSize client = MapDialogRect(BaseUnits(dialog.font()), 0, 0, 307, 390).size();
    QCOMPARE(dialog.findChild<QWidget*>(QStringLiteral("client"))->width(), client.width());
    QVERIFY(dialog.findChild<QWidget*>(QStringLiteral("client"))->height() < client.height());
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    dialog.done(QDialog::Rejected);
}

void TestMainWindow::controlsDoNotOverlap() {
    // Two offset rows and two key rows: the rows stand on the bottom lines 168, 203, 238 and 273
    // pixels, between the ID row and the change-rule row.
    const auto config = MakeConfig("0x10|0x20", "sn|hw");
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    const QWidget* client = dialog.findChild<QWidget*>(QStringLiteral("client"));
    QList<QWidget*> visible;
    for (QWidget* w : client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            visible << w;
    // QRect::bottom() is top plus height minus one, so adding one gives the row's lower edge. The
    // second key string edit ends 4 pixels above the 273-pixel bottom line, at 269.
    QCOMPARE(dialog.Control(IDC_KEY_STRING + 1)->geometry().bottom() + 1, 273 - 4);
    // Every visible direct child must lie inside the client rectangle and must intersect no other
    // visible child. The a == b pair is skipped because each widget overlaps itself.
    for (QWidget* a : visible) {
        QVERIFY2(client->rect().contains(a->geometry()), qPrintable(a->objectName()));
        for (QWidget* b : visible)
            QVERIFY2(a == b || !a->geometry().intersects(b->geometry()),
                     qPrintable(a->objectName() + QStringLiteral(" / ") + b->objectName()));
    }
}

void TestMainWindow::tabOrder() {
    const auto config = MakeConfig("0x10", "sn");
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    // Reading order, from the MAC round to it again; the number parts are off under Remove. The
    // rule radios are one stop, the checked one (the arrow keys choose among them).
    const QList<int> remove = {IDC_ID_STRING,    IDC_EXTRA_STRING, IDC_KEY_STRING, IDC_RULE_CLEAR,
                               IDC_SAVE_RECORDS, IDC_SINGLE_NET,   IDC_DOUBLE_NET, IDOK,
                               IDCANCEL,         IDC_SERIAL_PORT,  IDC_MAC};
    // Under Increase, the number parts and the hex rule join the tab chain after their string
    // parts. The single rule stop is now the checked Increase radio.
    const QList<int> increase = {IDC_ID_STRING,     IDC_ID_NUMBER,    IDC_EXTRA_STRING,
                                 IDC_EXTRA_NUMBER,  IDC_KEY_STRING,   IDC_KEY_NUMBER,
                                 IDC_RULE_INCREASE, IDC_SAVE_RECORDS, IDC_HEX_RULE,
                                 IDC_SINGLE_NET,    IDC_DOUBLE_NET,   IDOK,
                                 IDCANCEL,          IDC_SERIAL_PORT,  IDC_MAC};
    // The lambda presses Tab once per expected stop, starting from whichever widget has the focus,
    // and records the objectName of each widget that gets it. It returns an empty string on a
    // match. Otherwise it returns the names actually visited, so the failure message shows the
    // real order.
    auto tabRound = [&dialog](const QList<int>& expected) {
        QStringList seen, wanted;
        for (int id : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget()->objectName();
            wanted << dialog.Control(id)->objectName();
        }
        return seen == wanted ? QString() : seen.join(' ');
    };
    QCOMPARE(tabRound(remove), QString());
    // Clicking Increase moves the focus to that radio. Putting the focus back on the MAC makes the
    // second round start where the first one did.
    QTest::mouseClick(Button(dialog, IDC_RULE_INCREASE), Qt::LeftButton);
    dialog.Control(IDC_MAC)->setFocus(Qt::MouseFocusReason);
    QCOMPARE(tabRound(increase), QString());
}

void TestMainWindow::noGapAboveTheRuleRow_data() {
    QTest::addColumn<QString>("extraInfo");
    QTest::addColumn<QString>("cfgName");
    QTest::newRow("no items") << ""
                              << "";
    QTest::newRow("one offset and one key item") << "0x10"
                                                 << "sn";
    // Four offset items and three key items give seven item rows, the tallest layout among these
    // rows.
    QTest::newRow("seven rows") << "0x10|0x20|0x30|0x40"
                                << "a|b|c";
}

void TestMainWindow::noGapAboveTheRuleRow() {
    QFETCH(QString, extraInfo);
    QFETCH(QString, cfgName);
    const auto config = MakeConfig(extraInfo.toStdString(), cfgName.toStdString());
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    const tagBaseUnits units = BaseUnits(dialog.font());
    // The lowest row above the rule row is the bottom of the ID row or of any item string edit,
    // whichever lies lower.
    int above = dialog.Control(IDC_ID_STRING)->geometry().bottom();
    for (int id : ItemStringIds(*config))
        above = std::max(above, dialog.Control(id)->geometry().bottom());
    // The change-rule row stands at most 10 dialog units below the last row, never on it.
    const int gap = dialog.Control(IDC_LABEL_RULE)->geometry().top() - above;
    // The allowance is 10 dialog units converted to pixels, plus 2 pixels for rounding. A gap of
    // zero or less would put the rule row on top of the last row.
    QVERIFY2(gap > 0 && gap <= MapDialogRect(units, 0, 0, 0, 10).height() + 2,
             qPrintable(QString::number(gap)));
    // What stands below keeps its size and its distances: the log, and the buttons at the bottom.
    const QRect log = MapDialogRect(units, 11, 276, 285, 91);
    QCOMPARE(dialog.Control(IDC_LOG)->size(), log.size());
    // The log stays as far below the rule label as in the template: from unit 214 to unit 276.
    // Each end is converted to pixels on its own, so the two sides round the same way.
    QCOMPARE(dialog.Control(IDC_LOG)->y() - dialog.Control(IDC_LABEL_RULE)->y(),
             log.y() - MapDialogRect(units, 0, 214, 0, 0).y());
    const QWidget* client = dialog.findChild<QWidget*>(QStringLiteral("client"));
    // OK keeps the template's distance to the bottom of the client area, 390 minus 368 dialog
    // units, however many rows stand above it.
    QCOMPARE(client->height() - dialog.Control(IDOK)->y(),
             MapDialogRect(units, 0, 0, 307, 390).height() - MapDialogRect(units, 0, 368, 0, 0).y());
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
}

void TestMainWindow::savedEntriesAtOpening_data() {
    QTest::addColumn<QStringList>("ports");
    // The first six columns are what is written into the stored entries, where a null string or -1
    // leaves that value unset. The remaining columns are what the opened window is expected to
    // show.
    QTest::addColumn<QString>("savedPort"); // null: no value
    QTest::addColumn<QString>("savedMac");
    QTest::addColumn<int>("mode"); // -1: no value
    QTest::addColumn<int>("isSave");
    QTest::addColumn<int>("dual");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("rule");
    QTest::addColumn<bool>("records");
    QTest::addColumn<bool>("double");
    QTest::addColumn<QString>("mac");

    const QStringList com14 = {"COM1", "COM4"};
    const QStringList com110 = {"COM1", "COM10"};
    const QStringList com123 = {"COM1", "COM2", "COM3"};
    QTest::newRow("first run") << com123 << QString() << QString() << -1 << -1 << -1 << "COM1"
                               << int(IDC_RULE_CLEAR) << false << false << "";
    // COM3 is neither an exact name nor a prefix of any listed port, so the first entry stays
    // selected.
    QTest::newRow("saved port gone") << com14 << "COM3"
                                     << "" << 1 << 0 << 0 << "COM1" << int(IDC_RULE_CLEAR) << false << false
                                     << "";
    // An exact name wins; the prefix search, which starts at the second entry, is the fallback.
    QTest::newRow("exact name before a longer one")
        << com110 << "COM1"
        << "" << 1 << 0 << 0 << "COM1" << int(IDC_RULE_CLEAR) << false << false << "";
    QTest::newRow("exact name ignoring case")
        << QStringList{"ttyUSB1", "ttyUSB10"} << "TTYUSB1"
        << "" << 1 << 0 << 0 << "ttyUSB1" << int(IDC_RULE_CLEAR) << false << false << "";
    QTest::newRow("prefix when the exact name is gone")
        << QStringList{"COM10", "COM2"} << "COM1"
        << "" << 1 << 0 << 0 << "COM10" << int(IDC_RULE_CLEAR) << false << false << "";
    // Both COM10 and COM11 start with COM1, but the search begins at index 1, so COM11 is found
    // before COM10.
    QTest::newRow("prefix search starts at the second entry")
        << QStringList{"COM10", "COM11", "COM2"} << "COM1"
        << "" << 1 << 0 << 0 << "COM11" << int(IDC_RULE_CLEAR) << false << false << "";
    QTest::newRow("prefix ignoring case")
        << com123 << "com3"
        << "" << 1 << 0 << 0 << "COM3" << int(IDC_RULE_CLEAR) << false << false << "";
    // Only ttyS0, at index 0, starts with ttyS. The search from index 1 finds nothing until it
    // wraps around to the first entry.
    QTest::newRow("search wraps to the first entry")
        << QStringList{"ttyS0", "ttyUSB0", "ttyUSB1"} << "ttyS"
        << "" << 1 << 0 << 0 << "ttyS0" << int(IDC_RULE_CLEAR) << false << false << "";
    QTest::newRow("empty saved port keeps the first")
        << com123 << ""
        << "" << 1 << 0 << 0 << "COM1" << int(IDC_RULE_CLEAR) << false << false << "";
    // Mode 2 selects Increase, isSave 1 checks the records box and Ports 1 checks the double
    // network port. The MAC comes back exactly as saved.
    QTest::newRow("increase") << com123 << "COM2"
                              << "00:1a:2b:3c:4d:5e" << 2 << 1 << 1 << "COM2" << int(IDC_RULE_INCREASE)
                              << true << true << "00:1a:2b:3c:4d:5e";
    // Mode 3 is Decrease. An invalid saved MAC such as "x" is restored without any check.
    QTest::newRow("decrease") << com123 << "COM2"
                              << "x" << 3 << 0 << 0 << "COM2" << int(IDC_RULE_DECREASE) << false << false
                              << "x";
    QTest::newRow("mode 0") << com123 << "COM2"
                            << "" << 0 << 0 << 0 << "COM2" << int(IDC_RULE_CLEAR) << false << false << "";
    // Modes outside 1 to 3, here 0 and 7, open under Clear.
    QTest::newRow("mode 7") << com123 << "COM2"
                            << "" << 7 << 0 << 0 << "COM2" << int(IDC_RULE_CLEAR) << false << false << "";
    QTest::newRow("only the MAC saved") << com123 << QString() << "00a1bbc344E5" << -1 << -1 << -1 << "COM1"
                                        << int(IDC_RULE_CLEAR) << false << false << "00a1bbc344E5";
    // Only the value 1 turns the records box and the double network port on; 2 leaves both off.
    QTest::newRow("isSave 2 and Ports 2 are no")
        << com123 << "COM1"
        << "" << 1 << 2 << 2 << "COM1" << int(IDC_RULE_CLEAR) << false << false << "";
}

void TestMainWindow::savedEntriesAtOpening() {
    QFETCH(QStringList, ports);
    QFETCH(QString, savedPort);
    QFETCH(QString, savedMac);
    QFETCH(int, mode);
    QFETCH(int, isSave);
    QFETCH(int, dual);
    tagStoredEntries stored;
    // Only the columns that carry a value are assigned, so each unset field of stored stays
    // without a value when it is written.
    if (!savedPort.isNull())
        stored.serialPort = savedPort;
    if (!savedMac.isNull())
        stored.macAddress = savedMac;
    if (mode >= 0)
        stored.changeMode = mode;
    if (isSave >= 0)
        stored.isSave = isSave;
    if (dual >= 0)
        stored.ports = dual;
    WriteStoredEntries(stored);
    SetPortEnumerationForTests(ports);

    const auto config = MakeConfig("0x10", "sn");
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QTEST(PortBox(dialog)->currentText(), "port");
    QFETCH(int, rule);
    QVERIFY(Button(dialog, rule)->isChecked());
    // The number parts and the hex rule are on exactly when the restored rule is not Clear.
    const bool numbers = rule != IDC_RULE_CLEAR;
    for (int id : {IDC_ID_NUMBER, IDC_HEX_RULE, IDC_EXTRA_NUMBER, IDC_KEY_NUMBER})
        QCOMPARE(dialog.Control(id)->isEnabled(), numbers);
    QTEST(Button(dialog, IDC_SAVE_RECORDS)->isChecked(), "records");
    QTEST(Button(dialog, IDC_DOUBLE_NET)->isChecked(), "double");
    // The two network-port radios are exclusive: exactly one of them is checked.
    QCOMPARE(Button(dialog, IDC_SINGLE_NET)->isChecked(), !Button(dialog, IDC_DOUBLE_NET)->isChecked());
    QTEST(Edit(dialog, IDC_MAC)->text(), "mac");
    // The ID and the items are not saved: they open with their placeholders.
    QVERIFY(ShowsPlaceholder(dialog, IDC_ID_NUMBER, "<Number>"));
    QVERIFY(ShowsPlaceholder(dialog, IDC_EXTRA_NUMBER, "<Number>"));
}

void TestMainWindow::entriesSavedAtClosing_data() {
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<int>("rule");
    QTest::addColumn<bool>("records");
    QTest::addColumn<bool>("dual");
    QTest::addColumn<QString>("closeBy");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reopenedPort");

    // The ports are COM1, COM10, COM2: each saved port is found again as itself.
    QTest::newRow("defaults, close button")
        << 0 << "00a1bbc344E5" << int(IDC_RULE_CLEAR) << false << false << "button" << 1 << "COM1";
    // The MAC is typed with spaces around it. It must be saved and restored with those spaces, and
    // the list index 1 is COM10.
    QTest::newRow("increase, Esc") << 1 << " 00:1a:2b:3c:4d:5e " << int(IDC_RULE_INCREASE) << true << true
                                   << "esc" << 2 << "COM10";
    QTest::newRow("decrease, window close")
        << 2 << "" << int(IDC_RULE_DECREASE) << false << true << "close" << 3 << "COM2";
}

void TestMainWindow::entriesSavedAtClosing() {
    QFETCH(int, portIndex);
    QFETCH(QString, mac);
    QFETCH(int, rule);
    QFETCH(bool, records);
    QFETCH(bool, dual);
    QFETCH(QString, closeBy);
    const auto config = MakeConfig();
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    // The index refers to the sorted list COM1, COM10, COM2 that init's enumeration produces.
    PortBox(dialog)->setCurrentIndex(portIndex);
    Edit(dialog, IDC_MAC)->setText(mac);
    QTest::mouseClick(Button(dialog, rule), Qt::LeftButton);
    if (records)
        QTest::mouseClick(Button(dialog, IDC_SAVE_RECORDS), Qt::LeftButton);
    if (dual)
        QTest::mouseClick(Button(dialog, IDC_DOUBLE_NET), Qt::LeftButton);
    // The three rows cover the three ways of closing: the Cancel button, Escape sent to the
    // focused widget, and a plain close(). Each of them must save the entries.
    if (closeBy == QLatin1String("button"))
        QTest::mouseClick(Button(dialog, IDCANCEL), Qt::LeftButton);
    else if (closeBy == QLatin1String("esc"))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        dialog.close();
    QVERIFY(!dialog.isVisible());

    // The store is read directly with the same native user-scope settings the window saves to, so
    // the test checks the written values and not the window's reading of them.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brisvane"));
    QCOMPARE(store.value(QStringLiteral("SerialPort")).toString(), PortNames(dialog).at(portIndex));
    QCOMPARE(store.value(QStringLiteral("MacAddress")).toString(), mac); // as typed, not trimmed
    // The saved change mode follows the rule: 1 for Clear, 2 for Increase, 3 for Decrease.
    QTEST(store.value(QStringLiteral("MacAddressChangeMode")).toInt(), "mode");
    QCOMPARE(store.value(QStringLiteral("isSave")).toInt(), records ? 1 : 0);
    QCOMPARE(store.value(QStringLiteral("Ports")).toInt(), dual ? 1 : 0);

    // The next opening restores them.
    CBrisvaneDlg again(*config, g_SerialComm);
    QTEST(PortBox(again)->currentText(), "reopenedPort");
    QCOMPARE(Edit(again, IDC_MAC)->text(), mac);
    QVERIFY(Button(again, rule)->isChecked());
}

void TestMainWindow::portListFallbackAndSorting() {
    // An empty enumeration combined with the forced COM fallback yields the names COM1 to COM100.
    SetPortEnumerationForTests(QStringList());
    ForceComFallbackForTests(true);
    {
        const auto config = MakeConfig();
        CBrisvaneDlg dialog(*config, g_SerialComm);
        const QStringList names = PortNames(dialog);
        QCOMPARE(names.size(), 100);
        // The 100 names are sorted as strings, not as numbers: COM1, COM10, COM100, COM11, and so
        // on, with COM99 last.
        QCOMPARE(names.mid(0, 5), QStringList({"COM1", "COM10", "COM100", "COM11", "COM12"}));
        QCOMPARE(names.last(), QStringLiteral("COM99"));
        QCOMPARE(PortBox(dialog)->currentText(), QStringLiteral("COM1"));
    }
#ifndef Q_OS_WIN
    // Without the forced fallback on a non-Windows system, the list is built from tty device
    // names, 30 of them, beginning with ttyACM0.
    ForceComFallbackForTests(false);
    {
        const auto config = MakeConfig();
        CBrisvaneDlg dialog(*config, g_SerialComm);
        QCOMPARE(PortNames(dialog).size(), 30);
        QCOMPARE(PortNames(dialog).mid(0, 3), QStringList({"ttyACM0", "ttyACM1", "ttyACM2"}));
        QVERIFY(PortNames(dialog).contains(QStringLiteral("ttyUSB0")));
    }
#endif
    // What the system lists is sorted as a sorted combo box sorts: without regard to case.
    SetPortEnumerationForTests(QStringList{"com3", "COM1", "Com20", "COM2"});
    const auto config = MakeConfig();
    CBrisvaneDlg dialog(*config, g_SerialComm);
    // The order ignores case: "com3" comes after "Com20" because "com2" is less than "com3" once
    // case is set aside.
    QCOMPARE(PortNames(dialog), QStringList({"COM1", "COM2", "Com20", "com3"}));
}

void TestMainWindow::extraPortFromCommandLine() {
    // COM2 is saved as the last port. The extra port given in the options still takes the
    // selection.
    WriteStoredEntries({QStringLiteral("COM2"), {}, {}, {}, {}});
    const auto config = MakeConfig();
    CBrisvaneDlg::tagOptions options;
    options.strExtraPort = QStringLiteral("/dev/pts/7");
    {
        CBrisvaneDlg dialog(*config, g_SerialComm, options);
        // A port path from the command line that the system does not list is added to the list and
        // selected.
        QCOMPARE(PortNames(dialog), QStringList({"/dev/pts/7", "COM1", "COM10", "COM2"}));
        QCOMPARE(PortBox(dialog)->currentText(), QStringLiteral("/dev/pts/7"));
        // The bridge reports the selected port as the same path, as a std::string.
        QCOMPARE(dialog.Bridge().GetText(IDC_SERIAL_PORT), std::string("/dev/pts/7"));
        dialog.done(QDialog::Rejected);
    }
    options.strExtraPort = QStringLiteral("COM10");
    CBrisvaneDlg dialog(*config, g_SerialComm, options);
    // An extra port that is already listed is not added a second time: the list keeps its three
    // names.
    QCOMPARE(PortNames(dialog), QStringList({"COM1", "COM10", "COM2"}));
    QCOMPARE(PortBox(dialog)->currentText(), QStringLiteral("COM10"));
}

void TestMainWindow::enterKey_data() {
    QTest::addColumn<QString>("extraInfo");
    QTest::addColumn<QString>("cfgName");
    // Positive values are control ids. The zero and negative cases are explained in the comments
    // beside each column.
    QTest::addColumn<int>("from"); // 0: no control has the focus; -1: MAC had it, then was disabled
    QTest::addColumn<int>("to");   // 0: the burn button was pressed; -1: nothing happened

    QTest::newRow("MAC to ID") << ""
                               << "" << int(IDC_MAC) << int(IDC_ID_STRING);
    QTest::newRow("ID is last without items") << ""
                                              << "" << int(IDC_ID_STRING) << 0;
    QTest::newRow("ID moves on with items") << "0x10"
                                            << "sn" << int(IDC_ID_STRING) << int(IDC_SINGLE_NET);
    // With items present, the focus goes from the double network port down to the first offset
    // row.
    QTest::newRow("network ports to the rows") << "0x10"
                                               << "sn" << int(IDC_DOUBLE_NET) << int(IDC_EXTRA_STRING);
    QTest::newRow("offset row to key row") << "0x10"
                                           << "sn" << int(IDC_EXTRA_STRING) << int(IDC_KEY_STRING);
    QTest::newRow("last key row burns") << "0x10"
                                        << "sn" << int(IDC_KEY_STRING) << 0;
    // With two offset rows and no key items, the second offset row is the last field, so Enter
    // there burns.
    QTest::newRow("last offset row burns") << "0x10|0x20"
                                           << "" << int(IDC_EXTRA_STRING + 1) << 0;
    // A fixed item has no field: the last field typed into is still the last one, and a scanner's
    // Enter there burns.
    QTest::newRow("fixed then entered key item") << ""
                                                 << "hw:V1|sn" << int(IDC_KEY_STRING) << 0;
    QTest::newRow("entered then fixed key item") << ""
                                                 << "sn|hw:V1" << int(IDC_KEY_STRING) << 0;
    QTest::newRow("fixed offset item after the entered one") << "0x10|0x20:AB"
                                                             << "" << int(IDC_EXTRA_STRING) << 0;
    QTest::newRow("only fixed items: ID is last") << "0x20:AB"
                                                  << "hw:V1" << int(IDC_ID_STRING) << 0;
    QTest::newRow("a clicked radio button moves on") << ""
                                                     << "" << int(IDC_RULE_INCREASE) << int(IDC_SINGLE_NET);
    // Enter on the focused OK button moves the focus on instead of pressing it.
    QTest::newRow("the burn button itself moves on") << ""
                                                     << "" << int(IDOK) << int(IDC_SINGLE_NET);
    // Enter starts a burn only from the last input field, never from the window itself.
    QTest::newRow("no control focused") << ""
                                        << "" << 0 << -1;
    QTest::newRow("focused control was disabled") << ""
                                                  << "" << -1 << -1;
}

void TestMainWindow::enterKey() {
    QFETCH(QString, extraInfo);
    QFETCH(QString, cfgName);
    QFETCH(int, from);
    QFETCH(int, to);
    const auto config = MakeConfig(extraInfo.toStdString(), cfgName.toStdString());
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    // A MAC the burn command refuses: a pressed burn button shows exactly that message.
    Edit(dialog, IDC_MAC)->setText(QStringLiteral("zz"));
    CDialogRecorder recorder;
    if (from > 0) {
        dialog.Control(from)->setFocus(Qt::MouseFocusReason);
        QCOMPARE(QApplication::focusWidget(), dialog.Control(from));
    } else {
        dialog.Control(IDC_MAC)->setFocus(Qt::MouseFocusReason);
        // Both cases leave the focus on no widget at all: clearFocus() does so directly, and so
        // does disabling the MAC while it holds the focus, even though it is enabled again right
        // after.
        if (from == 0) {
            dialog.Control(IDC_MAC)->clearFocus();
        } else { // as a job leaves it: disabled at its start, enabled again at its end
            dialog.EnableControls({IDC_MAC}, false);
            dialog.EnableControls({IDC_MAC}, true);
        }
        QVERIFY(QApplication::focusWidget() == nullptr);
    }
    // With no focused control, the keys go to the dialog itself.
    QWidget* target = from > 0 ? dialog.Control(from) : static_cast<QWidget*>(&dialog);
    // Return and Enter are both sent. A row that burns therefore expects the message twice, once
    // for each key.
    QTest::keyClick(target, Qt::Key_Return);
    QTest::keyClick(target, Qt::Key_Enter);
    if (to == 0) {
        QCOMPARE(recorder.Texts(), QStringList({QStringLiteral("Error|") + kInvalidMac,
                                                QStringLiteral("Error|") + kInvalidMac}));
    } else if (to < 0) {
        QCOMPARE(recorder.Texts(), QStringList());
        QVERIFY(QApplication::focusWidget() == nullptr);
    } else {
        QCOMPARE(recorder.Texts(), QStringList());
        QCOMPARE(QApplication::focusWidget()->objectName(), dialog.Control(to)->objectName());
    }
    // In every case the window stays open: Enter never acts as the dialog's default accept.
    QVERIFY(dialog.isVisible());
}

void TestMainWindow::ruleButtonsSwitchNumberParts() {
    // The second offset item is fixed ("0x20:AB"), so it has no row and no number edit.
    const auto config = MakeConfig("0x10|0x20:AB", "sn");
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    const QList<int> numbers = {IDC_ID_NUMBER, IDC_EXTRA_NUMBER, IDC_KEY_NUMBER};
    QVERIFY(dialog.Control(IDC_EXTRA_NUMBER + 1) == nullptr); // the fixed item has no row

    QTest::mouseClick(Button(dialog, IDC_RULE_INCREASE), Qt::LeftButton);
    QVERIFY(!Button(dialog, IDC_RULE_CLEAR)->isChecked());
    QVERIFY(dialog.Control(IDC_HEX_RULE)->isEnabled());
    for (int id : numbers) {
        QVERIFY(Edit(dialog, id)->isEnabled());
        QVERIFY(ShowsPlaceholder(dialog, id, "<Number>")); // texts are not changed
        // The numbers typed here show whether the fields are cleared when the rule changes back to
        // Clear.
        Edit(dialog, id)->setText(QStringLiteral("0099"));
    }

    // Clear disables the number parts and empties them as well; the string parts keep their
    // placeholders.
    QTest::mouseClick(Button(dialog, IDC_RULE_CLEAR), Qt::LeftButton);
    QVERIFY(!dialog.Control(IDC_HEX_RULE)->isEnabled());
    for (int id : numbers) {
        QVERIFY(!Edit(dialog, id)->isEnabled());
        QCOMPARE(Edit(dialog, id)->text(), QString());
    }
    QVERIFY(ShowsPlaceholder(dialog, IDC_EXTRA_STRING, "<String>")); // string parts stay

    // Decrease enables the number parts again, but the numbers cleared under Clear do not come
    // back.
    QTest::mouseClick(Button(dialog, IDC_RULE_DECREASE), Qt::LeftButton);
    QVERIFY(!Button(dialog, IDC_RULE_INCREASE)->isChecked());
    for (int id : numbers) {
        QVERIFY(Edit(dialog, id)->isEnabled());
        QCOMPARE(Edit(dialog, id)->text(), QString());
    }
}

void TestMainWindow::networkPortPair_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<bool>("dual");
    // Clicking the radio that is already checked leaves it checked.
    QTest::newRow("the checked one again") << QList<int>{IDC_SINGLE_NET} << false;
    QTest::newRow("double") << QList<int>{IDC_DOUBLE_NET} << true;
    QTest::newRow("double twice") << QList<int>{IDC_DOUBLE_NET, IDC_DOUBLE_NET} << true;
    QTest::newRow("double then single") << QList<int>{IDC_DOUBLE_NET, IDC_SINGLE_NET} << false;
}

void TestMainWindow::networkPortPair() {
    QFETCH(QList<int>, clicks);
    QFETCH(bool, dual);
    const auto config = MakeConfig();
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    for (int id : clicks)
        QTest::mouseClick(Button(dialog, id), Qt::LeftButton);
    QCOMPARE(Button(dialog, IDC_DOUBLE_NET)->isChecked(), dual);
    QCOMPARE(Button(dialog, IDC_SINGLE_NET)->isChecked(), !dual);
}

void TestMainWindow::placeholdersDrawnAsPlaceholders() {
    const auto config = MakeConfig("0x10", "sn");
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    QTest::mouseClick(Button(dialog, IDC_RULE_INCREASE), Qt::LeftButton);
    // Each field is paired with the placeholder it shows. Under Increase, all six edits are
    // enabled and showing their placeholders.
    const std::pair<int, const char*> fields[] = {
        {IDC_ID_STRING, "<String>"},    {IDC_ID_NUMBER, "<Number>"},  {IDC_EXTRA_STRING, "<String>"},
        {IDC_EXTRA_NUMBER, "<Number>"}, {IDC_KEY_STRING, "<String>"}, {IDC_KEY_NUMBER, "<Number>"}};
    for (const auto& [id, placeholder] : fields) {
        QVERIFY2(ShowsPlaceholder(dialog, id, placeholder), qPrintable(dialog.Control(id)->objectName()));
        // Through the bridge, a field that shows its placeholder reads as empty.
        QCOMPARE(dialog.Bridge().GetText(id), std::string());
        // Written back, a placeholder is shown as one again.
        Edit(dialog, id)->setText(QStringLiteral("x"));
        // Writing the placeholder literal through the bridge removes the text "x" and shows the
        // placeholder again. It is never stored as real text.
        dialog.Bridge().SetText(id, placeholder);
        QVERIFY(ShowsPlaceholder(dialog, id, placeholder));
    }
    // The job's reader therefore sees empty parts for the ID, the offset row and the key row.
    tagBurnEntries read = ReadBurnEntries(dialog.Bridge(), *config);
    QCOMPARE(read.strId, std::string());
    QCOMPARE(read.aOffsetParts.at(0).strString + read.aOffsetParts.at(0).strNumber, std::string());
    QCOMPARE(read.aKeyParts.at(0).strString + read.aKeyParts.at(0).strNumber, std::string());

    // What the operator types is what the job reads.
    for (const auto& [id, value] : {std::pair{IDC_ID_STRING, "SN"}, std::pair{IDC_ID_NUMBER, "0007"},
                                    std::pair{IDC_KEY_STRING, "K"}, std::pair{IDC_EXTRA_NUMBER, "12"}}) {
        QTest::mouseClick(Edit(dialog, id), Qt::LeftButton);
        QTest::keyClicks(Edit(dialog, id), QString::fromLatin1(value));
    }
    read = ReadBurnEntries(dialog.Bridge(), *config);
    QCOMPARE(read.strId, std::string("SN0007"));
    QCOMPARE(read.aOffsetParts.at(0).strNumber, std::string("12"));
    QCOMPARE(read.aKeyParts.at(0).strString, std::string("K"));
}

void TestMainWindow::placeholdersOnFocus_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    QTest::newRow("ID number placeholder") << int(IDC_ID_NUMBER) << "<Number>"
                                           << "";
    // The ID fields accept their placeholder text with surrounding spaces and in any case: on
    // focus, such text is removed.
    QTest::newRow("ID string, trimmed and any case") << int(IDC_ID_STRING) << " <string> "
                                                     << "";
    QTest::newRow("ID number with a value") << int(IDC_ID_NUMBER) << "0012"
                                            << "0012";
    QTest::newRow("item string placeholder") << int(IDC_KEY_STRING) << "<String>"
                                             << "";
    QTest::newRow("item number placeholder") << int(IDC_EXTRA_NUMBER) << "<Number>"
                                             << "";
    // The item rows compare exactly.
    QTest::newRow("item number in other case stays") << int(IDC_EXTRA_NUMBER) << "<number>"
                                                     << "<number>";
}

void TestMainWindow::placeholdersOnFocus() {
    QFETCH(int, id);
    QFETCH(QString, text);
    const auto config = MakeConfig("0x10", "sn");
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    // Increase enables the number fields, so they can be clicked and take the focus.
    QTest::mouseClick(Button(dialog, IDC_RULE_INCREASE), Qt::LeftButton);
    Edit(dialog, id)->setText(text);
    QTest::mouseClick(Edit(dialog, id), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), dialog.Control(id));
    QTEST(Edit(dialog, id)->text(), "after");
}

void TestMainWindow::burnRefusals_data() {
    QTest::addColumn<bool>("noPort");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("offsetNumbers");
    QTest::addColumn<QString>("keyNumber");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");

    const QString mac = QStringLiteral("00:1a:2b:3c:4d:5e");
    const QStringList good = {"1", "2"};
    // A missing port is reported before the invalid MAC "zz".
    QTest::newRow("no port comes first") << true << "zz" << false << "" << good << ""
                                         << "message"
                                         << "Please select the serial port.";
    // The MAC is checked before the ID number, so only the MAC message appears.
    QTest::newRow("MAC before numbers") << false << "00:11" << false << "12a" << good << ""
                                        << "message" << kInvalidMac;
    QTest::newRow("ID decimal digit") << false << mac << false << "12a" << good << ""
                                      << "message"
                                      << "[Default ID] is invalid: Invalid ID(Invalid decimal value)!";
    QTest::newRow("ID 21 digits")
        << false << mac << false << "123456789012345678901" << good << ""
        << "message"
        << "[Default ID] is invalid: Invalid ID(Decimal length must be less than 21)!";
    // In hex mode the "0x" prefix is refused as an invalid hex value.
    QTest::newRow("ID hex prefix") << false << mac << true << "0x1F" << good << ""
                                   << "message"
                                   << "[Default ID] is invalid: Invalid ID(Invalid hex value)!";
    // The second offset row is named "[Extra ID2]" in the message.
    QTest::newRow("second offset row") << false << mac << false << "1" << QStringList{"1", "x"} << ""
                                       << "message"
                                       << "[Extra ID2] is invalid: Invalid ID(Invalid decimal value)!";
    // The key row is named by its configured item name, "Sn" here.
    QTest::newRow("key row by its name") << false << mac << true << "" << good << "1G"
                                         << "message"
                                         << "[Sn] is invalid: Invalid ID(Invalid hex value)!";
    // 18446744073709551616 is 2 to the power 64, one more than the largest 64-bit unsigned value.
    // Its refusal comes as a system box, not as a message box.
    QTest::newRow("out of range in the system box")
        << false << mac << false << "18446744073709551616" << good << ""
        << "system"
        << "The ID num is Out of range";
}

void TestMainWindow::burnRefusals() {
    QFETCH(bool, noPort);
    QFETCH(QString, mac);
    QFETCH(bool, hex);
    QFETCH(QString, id);
    QFETCH(QStringList, offsetNumbers);
    QFETCH(QString, keyNumber);
    const auto config = MakeConfig("0x10|0x20", "Sn");
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    // Increase enables the number fields the rows fill in; the hex rule is only available after
    // this.
    QTest::mouseClick(Button(dialog, IDC_RULE_INCREASE), Qt::LeftButton);
    if (hex)
        QTest::mouseClick(Button(dialog, IDC_HEX_RULE), Qt::LeftButton);
    if (noPort)
        PortBox(dialog)->setCurrentIndex(-1);
    Edit(dialog, IDC_MAC)->setText(mac);
    Edit(dialog, IDC_ID_NUMBER)->setText(id);
    Edit(dialog, IDC_EXTRA_NUMBER)->setText(offsetNumbers[0]);
    Edit(dialog, IDC_EXTRA_NUMBER + 1)->setText(offsetNumbers[1]);
    Edit(dialog, IDC_KEY_NUMBER)->setText(keyNumber);
    // A known log text shows afterwards that a refused burn writes nothing to the log.
    g_strLog = "before";

    CDialogRecorder recorder;
    QTest::mouseClick(Button(dialog, IDOK), Qt::LeftButton);
    const auto dialogs = recorder.Dialogs();
    // Each refusal shows exactly one dialog. The first failed check stops the rest.
    QCOMPARE(int(dialogs.size()), 1);
    QTEST(dialogs[0].kind, "kind");
    QCOMPARE(dialogs[0].caption, QStringLiteral("Error"));
    QTEST(dialogs[0].text, "text");
    // Nothing started, nothing changed, and the window stays open.
    QVERIFY(g_pBurnThread.load() == nullptr);
    QVERIFY(dialog.Runner().IsIdle());
    QCOMPARE(g_strLog, std::string("before"));
    QCOMPARE(Edit(dialog, IDC_ID_NUMBER)->text(), id);
    QVERIFY(dialog.isVisible());
}

void TestMainWindow::opensInConfiguredLanguage_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("1 is Chinese") << 1 << true;
    QTest::newRow("2 is English") << 2 << false;
    QTest::newRow("other values are English") << 0 << false;
}

void TestMainWindow::opensInConfiguredLanguage() {
    QFETCH(int, language);
    QFETCH(bool, chinese);
    // The third argument is the configured language. The key item name is empty, so there is no
    // key row.
    const auto config = MakeConfig("0x100", "", language);
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QCOMPARE(dialog.ChineseAction()->isChecked(), chinese);
    QCOMPARE(dialog.EnglishAction()->isChecked(), !chinese);
    QCOMPARE(dialog.LanguageMenu()->title(), chinese ? QStringLiteral("语言") : QStringLiteral("Language"));
    QCOMPARE(Button(dialog, IDC_RULE_INCREASE)->text(),
             chinese ? QStringLiteral("递增") : QStringLiteral("Increase"));
    // The row labels were built while the Chinese table was current; the opening rewrote them.
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("IDC_EXTRA_LABEL0"))->text(),
             chinese ? QStringLiteral("额外ID1\n(偏移0x100)") : QStringLiteral("Extra ID1\n(Off. 0x100)"));
}

// The first 14 entries are read through the bridge and converted from the local encoding to UTF-8:
// OK is at index 9 and the offset label at index 13. Then come the language menu title at index 14
// and the two language actions. The About action is added last, when the window has one.
QStringList TestMainWindow::LanguageTexts(CBrisvaneDlg& dialog, int offsetLabelId) {
    QStringList texts;
    for (int id : {IDC_LABEL_PORT, IDC_SAMPLE1, IDC_SAMPLE2, IDC_HEX_RULE, IDC_LABEL_RULE, IDC_RULE_CLEAR,
                   IDC_RULE_INCREASE, IDC_RULE_DECREASE, IDC_SAVE_RECORDS, IDOK, IDCANCEL, IDC_SINGLE_NET,
                   IDC_DOUBLE_NET, offsetLabelId})
        texts << QString::fromStdString(tv::LocalToUtf8(dialog.Bridge().GetText(id)));
    texts << dialog.LanguageMenu()->title() << dialog.ChineseAction()->text()
          << dialog.EnglishAction()->text();
    if (dialog.AboutAction())
        texts << dialog.AboutAction()->text();
    return texts;
}

void TestMainWindow::languageSwitchBackAndForth() {
    // The first offset item is fixed: the operator's row is numbered 1.
    const auto config = MakeConfig("0x40:AB|0x100", "sn", 1);
    CBrisvaneDlg dialog(*config, g_SerialComm);
    // A log line written before any switch has to survive both switches unchanged.
    dialog.OnBurnStatus(StatusKind::Append, tv::Utf8ToLocal("earlier line"));
    // These texts do not follow the language: the title, the MAC and ID labels, the plus sign, the
    // key label built from the item name, the field texts and the log.
    auto unchanged = [&] {
        return QStringList{dialog.windowTitle(),
                           dialog.findChild<QLabel*>(QStringLiteral("IDC_LABEL_MAC"))->text(),
                           dialog.findChild<QLabel*>(QStringLiteral("IDC_LABEL_ID"))->text(),
                           dialog.findChild<QLabel*>(QStringLiteral("IDC_PLUS"))->text(),
                           dialog.findChild<QLabel*>(QStringLiteral("IDC_KEY_LABEL0"))->text(),
                           Edit(dialog, IDC_ID_STRING)->text(),
                           Edit(dialog, IDC_KEY_NUMBER)->text(),
                           ShownLog(dialog)};
    };
    const QStringList fixedTexts = unchanged();
    const QStringList chinese = LanguageTexts(dialog, IDC_EXTRA_LABEL);
    // The fixed first item takes no row, so the operator's row for 0x100 is numbered 1. Read
    // through the bridge, its label ends its first line with \r\n.
    QCOMPARE(chinese.at(13), QStringLiteral("额外ID1\r\n(偏移0x100)"));

    dialog.EnglishAction()->trigger();
    QVERIFY(g_pText.load() == &g_TextEnglish);
    QVERIFY(dialog.EnglishAction()->isChecked() && !dialog.ChineseAction()->isChecked());
    const QStringList english = LanguageTexts(dialog, IDC_EXTRA_LABEL);
    QCOMPARE(english.at(9), QStringLiteral("OK"));
    QCOMPARE(english.at(13), QStringLiteral("Extra ID1\r\n(Off. 0x100)"));
    QCOMPARE(english.at(14), QStringLiteral("Language"));
    // Every text that follows the language differs between Chinese and English, including the
    // About entry.
    for (int i = 0; i < english.size(); ++i)
        QVERIFY2(english.at(i) != chinese.at(i), qPrintable(english.at(i)));
    QCOMPARE(unchanged(), fixedTexts);

    // The current language again changes nothing and keeps the check mark.
    dialog.EnglishAction()->trigger();
    QCOMPARE(LanguageTexts(dialog, IDC_EXTRA_LABEL), english);
    QVERIFY(dialog.EnglishAction()->isChecked() && !dialog.ChineseAction()->isChecked());

    dialog.ChineseAction()->trigger();
    QCOMPARE(LanguageTexts(dialog, IDC_EXTRA_LABEL), chinese);
    QVERIFY(dialog.ChineseAction()->isChecked() && !dialog.EnglishAction()->isChecked());
    QCOMPARE(unchanged(), fixedTexts);
}

void TestMainWindow::aboutBox() {
    const auto config = MakeConfig("", "", 2);
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    CDialogRecorder recorder;
#ifdef Q_OS_WIN
    dialog.OnAbout();
#else
    // On Windows the About command is called directly; elsewhere it is reached through the menu
    // action, which must exist.
    QVERIFY(dialog.AboutAction());
    QCOMPARE(dialog.AboutAction()->text(), QStringLiteral("About Telvanor(A)..."));
    dialog.AboutAction()->trigger();
#endif
    // The text must be "Update: " followed by a three-letter month, a day padded with a space, a
    // four-digit year and a time as hh:mm:ss.
    const QRegularExpression date(
        QStringLiteral("^Update: [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}$"));
    QCOMPARE(int(recorder.Dialogs().size()), 1);
    QCOMPARE(recorder.Dialogs()[0].kind, QStringLiteral("about"));
    QCOMPARE(recorder.Dialogs()[0].caption, QStringLiteral("About Telvanor"));
    QVERIFY2(date.match(recorder.Dialogs()[0].text).hasMatch(), qPrintable(recorder.Dialogs()[0].text));

    // The window switches to Chinese before the About box is built, so the box opens in Chinese.
    dialog.SwitchLanguage(true);
    CAboutDlg about(&dialog);
    QCOMPARE(about.windowTitle(), QStringLiteral("关于 Telvanor"));
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("IDC_VERSION"))->text(),
             QStringLiteral("Telvanor, 3.3 版"));
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("IDC_NOTICE"))->text(), TextOf(strAboutNotice));
    QCOMPARE(about.findChild<QPushButton*>(QStringLiteral("IDOK"))->text(), QStringLiteral("确定"));
    const QString update = about.findChild<QLabel*>(QStringLiteral("IDC_UPDATE"))->text();
    QVERIFY2(update.startsWith(QStringLiteral("更新日期： ")), qPrintable(update));
    // mid(6) skips the six-character Chinese prefix and mid(8) skips "Update: ". What remains on
    // both sides is the date and time, which must be the same.
    QCOMPARE(update.mid(6), recorder.Dialogs()[0].text.mid(8)); // the same build date and time
    // The box is opened in a language and keeps it.
    dialog.SwitchLanguage(false);
    // Switching the window back to English leaves the open box in Chinese.
    QCOMPARE(about.windowTitle(), QStringLiteral("关于 Telvanor"));
}

// The band shows the typed events: OK for a good board, FAILED with the reason and the job's words,
// and nothing once the next board answers or OK is pressed again; both languages.
void TestMainWindow::outcomeBandFollowsTheBoards() {
    const auto config = MakeConfig("", "", 2);
    CBrisvaneDlg dialog(*config, g_SerialComm);
    COutcomeBand* band = dialog.Outcome();
    QCOMPARE(band->Outcome(), COutcomeBand::State::None);
    QCOMPARE(band->Title(), QString());
    // The height is recorded to show later that a failure cause does not grow the window.
    const int height = dialog.sizeHint().height();

    dialog.Events().BoardBurnt(tagBoardBurnt{});
    QCOMPARE(band->Outcome(), COutcomeBand::State::Ok);
    QCOMPARE(band->Title(), QStringLiteral("OK"));
    QCOMPARE(band->Cause(), QString());
    // BoardStarted clears the band, so an earlier OK does not stay shown while the next board
    // runs.
    dialog.Events().BoardStarted();
    QCOMPARE(band->Outcome(), COutcomeBand::State::None);

    // The cause joins the reason's own text with the job's message on a second line, with the
    // job's trailing \r\n removed.
    dialog.Events().BoardFailed({FailReason::PortLost, "The serial port COM1 was disconnected!\r\n", {}, {}});
    QCOMPARE(band->Outcome(), COutcomeBand::State::Failed);
    QCOMPARE(band->Title(), QStringLiteral("FAILED"));
    QCOMPARE(band->Cause(),
             QStringLiteral("The serial port was unplugged\nThe serial port COM1 was disconnected!"));
    QCOMPARE(dialog.sizeHint().height(), height); // the window keeps its size
    // The title and the reason line follow the language switch.
    dialog.SwitchLanguage(true);
    QCOMPARE(band->Title(), QStringLiteral("失败"));
    QVERIFY(band->Cause().startsWith(QStringLiteral("串口已断开\n")));
    dialog.SwitchLanguage(false);

    // A stopped job is no verdict on a board.
    dialog.Events().BoardFailed({FailReason::Stopped, {}, {}, {}});
    QCOMPARE(band->Outcome(), COutcomeBand::State::Stopped);
    QCOMPARE(band->Title(), QStringLiteral("STOPPED"));

    // A new press takes the place of the last outcome: here a refused entry.
    dialog.Events().BoardFailed({FailReason::Write, "Failed to burn!", {}, {}});
    // The band still shows the Write failure when OK is pressed here.
    CDialogRecorder recorder;
    // The refused MAC gives exactly one message box, and the band's cause becomes the
    // refused-entries reason in place of the Write failure.
    Edit(dialog, IDC_MAC)->setText(QStringLiteral("zz"));
    Button(dialog, IDOK)->click();
    QCOMPARE(recorder.Dialogs().size(), size_t(1));
    QCOMPARE(band->Outcome(), COutcomeBand::State::Failed);
    QVERIFY2(band->Cause().startsWith(QStringLiteral("The entries were refused\n")),
             qPrintable(band->Cause()));
}

// File (the station, Quit), Language and Help (About), in this order, in both languages.
void TestMainWindow::menuBar() {
    const auto config = MakeConfig("", "", 2);
    CBrisvaneDlg dialog(*config, g_SerialComm);
    QVERIFY(ShowAndActivate(dialog));
    QStringList titles;
    // The menu bar's top-level actions give the menu titles in the order they appear.
    for (QAction* menu : dialog.MenuBar()->actions())
        titles << menu->text();
    QCOMPARE(titles, QStringList({"&File", "Language", "&Help"}));
    QCOMPARE(dialog.StationAction()->text(), QStringLiteral("Station with several ports..."));
    QCOMPARE(dialog.QuitAction()->text(), QStringLiteral("&Quit"));
    QCOMPARE(dialog.AboutAction()->text(), QStringLiteral("About Telvanor(A)..."));
    // The About and Station actions belong to their own menus, not to the Language menu.
    QVERIFY(!dialog.LanguageMenu()->actions().contains(dialog.AboutAction()));
    QVERIFY(!dialog.LanguageMenu()->actions().contains(dialog.StationAction()));
    dialog.SwitchLanguage(true);
    titles.clear();
    for (QAction* menu : dialog.MenuBar()->actions())
        titles << menu->text();
    // The Chinese titles keep the F and H accelerators, written after the text in parentheses.
    QCOMPARE(titles, QStringList({"文件(&F)", "语言", "帮助(&H)"}));
    dialog.SwitchLanguage(false);

    dialog.StationAction()->trigger();
    // The station window is looked up as a child of the dialog and must be visible after the
    // action.
    auto* station = dialog.findChild<CStationWindow*>();
    QVERIFY(station && station->isVisible());
    station->close();
    // Quit closes the window with the Rejected result, the same as Cancel.
    dialog.QuitAction()->trigger();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

TELVANOR_UI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
