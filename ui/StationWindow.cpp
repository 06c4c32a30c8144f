/*
 * Runs burn jobs on several serial ports at once for one lot. The operator types the ports, the
 * lot and any operator-entered items. EnsureStation checks these and builds a CStation, which the
 * start and stop buttons then drive port by port. A 200 ms timer, and a change callback from the
 * station, both lead to UpdateRows, which repaints one table row per port and feeds any open log
 * dialogs. The fields stay locked while a run is on; when the station reports it has finished they
 * are unlocked again and m_onFinished is called. StationSetupFromPool builds the setup's source
 * and count callbacks over an identity pool.
 */
#include "StationWindow.h"

#include "BurnCommand.h"
#include "ControlIds.h"
#include "ExtraItems.h"
#include "IdValue.h"
#include "IdentityPool.h"
#include "PoolSource.h"
#include "PortDiagnosis.h"
#include "StrUtil.h"
#include "TraceRow.h"
#include "UiText.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The order must match the texts array in UpdateRows and the header labels in ApplyLanguage;
// ColumnCount is last so it counts the columns.
enum Column { ColPort, ColState, ColMac, ColId, ColGood, ColFailed, ColLabel, ColMessage, ColumnCount };

// Rows are refreshed five times a second; with kCountEveryTicks at 5 this gives the one-second
// count period.
constexpr int kRefreshMs = 200;
// The lot's counts come from its store: asked once a second, not on every refresh.
constexpr int kCountEveryTicks = 5;

// Splits on any run of spaces, commas or semicolons and drops empty parts: "COM3, COM4;;COM5"
// gives three ports. Duplicates are kept here; EnsureStation refuses them.
std::vector<std::string> SplitPorts(const QString& text) {
    std::vector<std::string> ports;
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts))
        ports.push_back(ToLocal(part));
    return ports;
}

// The reverse of SplitPorts, with single spaces: {"COM3","COM4"} shows as "COM3 COM4".
QString JoinPorts(const std::vector<std::string>& ports) {
    QStringList parts;
    for (const std::string& p : ports)
        parts << FromLocal(p);
    return parts.join(QLatin1Char(' '));
}

} // namespace

CStationWindow::CStationWindow(const BurnConfig& config, tagSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window), m_config(config), m_setup(std::move(setup)) {
    setFont(DialogFont(9));
    setWindowIcon(MainIcon());

    m_pPortsLabel = new QLabel(this);
    m_pPorts = new QLineEdit(JoinPorts(m_setup.ports), this);
    m_pPortsLabel->setBuddy(m_pPorts);
    m_pLotLabel = new QLabel(this);
    m_pLotName = new QLineEdit(FromLocal(m_setup.lot), this);
    m_pLotLabel->setBuddy(m_pLotName);
    m_pLot = new QLabel(this);
    m_pLot->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pNotice = new QLabel(this);
    m_pNotice->setTextFormat(Qt::PlainText);
    m_pNotice->setWordWrap(true);
    m_pNotice->setStyleSheet(QStringLiteral("color: #b00000"));
    m_pNotice->hide();

    m_pTable = new QTableWidget(0, ColumnCount, this);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setTabKeyNavigation(false); // Tab leaves the table for the buttons
    m_pTable->verticalHeader()->setVisible(false);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    // MAC and ID are read whole; the last message takes what is left.
    for (int c = ColPort; c < ColMessage; ++c)
        m_pTable->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    // The label column only when labels are printed: each port's last label, as the printer told it.
    m_pTable->setColumnHidden(ColLabel, CLabelPrinter::Current() == nullptr);
    // The outcome is queued to the window's thread and stored under its port name, replacing that
    // port's earlier label.
    if (CLabelPrinter* printer = CLabelPrinter::Current())
        printer->SetTeller([this](const tagLabelOutcome& outcome) {
            QMetaObject::invokeMethod(
                this,
                [this, outcome] {
                    // Keyed by port name, not by row, so a label survives BuildRows changing the
                    // rows.
                    m_labels[outcome.port] = outcome;
                    UpdateRows();
                },
                Qt::QueuedConnection);
        });

    m_pStartAll = new QPushButton(this);
    m_pStopAll = new QPushButton(this);
    m_pStart = new QPushButton(this);
    m_pStop = new QPushButton(this);
    m_pLog = new QPushButton(this);

    auto* top = new QHBoxLayout;
    top->addWidget(m_pPortsLabel);
    top->addWidget(m_pPorts, 3);
    top->addWidget(m_pLotLabel);
    top->addWidget(m_pLotName, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_pStartAll, m_pStopAll})
        buttons->addWidget(b);
    buttons->addStretch(1);
    for (QPushButton* b : {m_pStart, m_pStop, m_pLog})
        buttons->addWidget(b);
    auto* items = new QGridLayout;
    BuildItemRows(items);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(items);
    layout->addWidget(m_pLot);
    layout->addWidget(m_pNotice);
    layout->addWidget(m_pTable, 1);
    layout->addLayout(buttons);
    // The operator of the attempts when a trace is kept; the shift's counts stand with the lot's.
    if (CAttemptTrace::Current()) {
        m_pTraceRow = new CTraceRow(config, m_setup.boards == 0, false, this);
        layout->addWidget(m_pTraceRow);
    }
    // The Tab order follows the layout from top to bottom: the ports and lot, then each item's
    // text and number, then the table and the buttons.
    setTabOrder(m_pPorts, m_pLotName);
    QWidget* before = m_pLotName;
    for (const tagItemRow& row : m_itemRows)
        for (QLineEdit* edit : {row.text, row.number}) {
            setTabOrder(before, edit);
            before = edit;
        }
    setTabOrder(before, m_pTable);
    setTabOrder(m_pTable, m_pStartAll);
    setTabOrder(m_pStartAll, m_pStopAll);
    setTabOrder(m_pStopAll, m_pStart);
    setTabOrder(m_pStart, m_pStop);
    setTabOrder(m_pStop, m_pLog);

    connect(m_pStartAll, &QPushButton::clicked, this, &CStationWindow::StartAll);
    connect(m_pStopAll, &QPushButton::clicked, this, &CStationWindow::StopAll);
    // currentRow is -1 when no row is selected; StartRow, StopRow and ShowLog all ignore a
    // negative row.
    connect(m_pStart, &QPushButton::clicked, this, [this] { StartRow(m_pTable->currentRow()); });
    connect(m_pStop, &QPushButton::clicked, this, [this] { StopRow(m_pTable->currentRow()); });
    connect(m_pLog, &QPushButton::clicked, this, [this] { ShowLog(m_pTable->currentRow()); });
    connect(m_pTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ShowLog(row); });
    // Enter on a row opens its log too, so the keyboard reaches everything the mouse does.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        // As a widget shortcut, Enter opens a log only while the table has focus, not while the
        // operator types in a field.
        auto* enter = new QShortcut(QKeySequence(key), m_pTable, nullptr, nullptr, Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, [this] { ShowLog(m_pTable->currentRow()); });
    }
    // The rows follow the port field only while nothing runs, because during a run each row stands
    // for a port of the running station.
    connect(m_pPorts, &QLineEdit::editingFinished, this, [this] {
        if (!m_bRunning)
            BuildRows();
    });

    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this, &CStationWindow::Refresh);
    m_pTimer->start(kRefreshMs);

    ApplyLanguage();
    BuildRows();
    RefreshCounts();
    // For example, 2 ports and 1 item row give a height of 130 + 30 × 4 + 34 = 284, since at least
    // four rows are counted.
    resize(960, 130 + 30 * std::max<int>(4, m_pTable->rowCount()) + 34 * int(m_itemRows.size()));
    m_pTable->setFocus(Qt::TabFocusReason);
}

CStationWindow::~CStationWindow() {
    if (CLabelPrinter* printer = CLabelPrinter::Current())
        printer->SetTeller({});
    // The timer stops first, so no Refresh polls the station while it is torn down.
    m_pTimer->stop();
    m_station.reset(); // stops every port: units follow the lot's rules
}

void CStationWindow::closeEvent(QCloseEvent* event) {
    // Closing stops every port but keeps the station; it goes with the window's destructor.
    if (m_station)
        m_station->StopAll();
    QWidget::closeEvent(event);
}

void CStationWindow::ApplyLanguage() {
    setWindowTitle(TextOf(strStationCaption));
    m_pPortsLabel->setText(TextOf(strPortsLabel));
    m_pLotLabel->setText(TextOf(strLotLabel));
    m_pTable->setHorizontalHeaderLabels({TextOf(strColPort), TextOf(strColState), TextOf(strColMac),
                                         TextOf(strColId), TextOf(strColGood), TextOf(strColFailed),
                                         TextOf(strColLabel), TextOf(strColMessage)});
    m_pStartAll->setText(TextOf(strStartAll));
    m_pStopAll->setText(TextOf(strStopAll));
    m_pStart->setText(TextOf(strStartPort));
    m_pStop->setText(TextOf(strStopPort));
    m_pLog->setText(TextOf(strShowLog));
    for (const tagItemRow& row : m_itemRows)
        row.label->setText(
            LabelFromLocal(row.offsetRow > 0 ? OffsetItemLabel(row.offsetRow, row.offset) : row.keyLabel));
    // Open log windows get their titles again; with no station the port name is left empty.
    for (const auto& [row, dialog] : m_logs)
        dialog->setWindowTitle(FromLocal(
            tv::FormatRuntime(Txt(strLogCaption), m_station ? m_station->View(row).port.c_str() : "")));
    if (m_pTraceRow)
        m_pTraceRow->ApplyLanguage();
    RefreshCounts();
    Refresh();
}

void CStationWindow::BuildItemRows(QGridLayout* grid) {
    // The row's index in m_itemRows is also its grid row. Each edit is named "item" plus its
    // control id and starts with any text the setup gave for that id.
    auto add = [&](tagItemRow row) {
        const int r = int(m_itemRows.size());
        row.label = new QLabel(this);
        row.label->setTextFormat(Qt::PlainText);
        row.label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row.text = new QLineEdit(this);
        row.text->setPlaceholderText(QString::fromLatin1(kStringPlaceholder));
        row.number = new QLineEdit(this);
        row.number->setPlaceholderText(QString::fromLatin1(kNumberPlaceholder));
        row.label->setBuddy(row.text);
        for (const auto& [id, edit] :
             {std::pair{row.stringId, row.text}, std::pair{row.numberId, row.number}}) {
            edit->setObjectName(QStringLiteral("item%1").arg(id));
            auto typed = m_setup.items.find(id);
            if (typed != m_setup.items.end())
                edit->setText(FromLocal(typed->second));
        }
        grid->addWidget(row.label, r, 0);
        grid->addWidget(row.text, r, 1);
        grid->addWidget(new QLabel(QStringLiteral("+"), this), r, 2);
        grid->addWidget(row.number, r, 3);
        m_itemRows.push_back(row);
    };
    int r = 0;
    // Offset items come first and are numbered 1, 2, … by offsetRow; key items get offsetRow 0,
    // which ApplyLanguage uses to tell the two kinds apart.
    for (const tagExtraInfo& item : m_config.m_aExtraInfo)
        if (item.IsOperatorEntered())
            add({item.nStringID, item.nNumberID, ++r, item.dwOffset, std::string()});
    for (const tagExtra& item : m_config.m_aExtra)
        if (item.IsOperatorEntered())
            add({item.nStringID, item.nNumberID, 0, 0, KeyItemLabel(item)});
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
}

// Returns the text or number edit for a control id, or nullptr when no row has that id.
QLineEdit* CStationWindow::ItemEdit(int controlId) const {
    for (const tagItemRow& row : m_itemRows) {
        if (row.stringId == controlId)
            return row.text;
        if (row.numberId == controlId)
            return row.number;
    }
    return nullptr;
}

// Only fields with text are included, keyed by control id and in local 8-bit.
std::map<int, std::string> CStationWindow::TypedItems() const {
    std::map<int, std::string> typed;
    for (const tagItemRow& row : m_itemRows)
        for (const auto& [id, edit] :
             {std::pair{row.stringId, row.text}, std::pair{row.numberId, row.number}})
            if (!edit->text().isEmpty())
                typed[id] = ToLocal(edit->text());
    return typed;
}

void CStationWindow::EnableFields(bool enable) {
    m_pPorts->setEnabled(enable);
    m_pLotName->setEnabled(enable);
    for (const tagItemRow& row : m_itemRows) {
        row.text->setEnabled(enable);
        row.number->setEnabled(enable);
    }
}

// Cells are made only where missing, so a rebuild reuses existing items. Each row starts idle with
// its port's last label.
void CStationWindow::BuildRows() {
    const std::vector<std::string> ports = SplitPorts(m_pPorts->text());
    m_pTable->setRowCount(int(ports.size()));
    for (int r = 0; r < int(ports.size()); ++r) {
        for (int c = 0; c < ColumnCount; ++c)
            if (!m_pTable->item(r, c))
                m_pTable->setItem(r, c, new QTableWidgetItem);
        m_pTable->item(r, ColPort)->setText(FromLocal(ports[size_t(r)]));
        m_pTable->item(r, ColState)->setText(TextOf(strStateIdle));
        m_pTable->item(r, ColLabel)->setText(LabelText(ports[size_t(r)]));
    }
    // The first row is selected so Start, Stop and Log have a target from the start.
    if (m_pTable->rowCount() > 0 && m_pTable->currentRow() < 0)
        m_pTable->selectRow(0);
}

bool CStationWindow::EnsureStation() {
    const std::vector<std::string> ports = SplitPorts(m_pPorts->text());
    const std::string lot = ToLocal(m_pLotName->text().trimmed());
    const std::map<int, std::string> items = TypedItems();
    // The station is reused while a run is on, whatever the fields say, or when the ports, lot and
    // items are unchanged; any change builds a new one.
    if (m_station &&
        (m_bRunning || (m_setup.ports == ports && m_setup.lot == lot && m_stationItems == items)))
        return true;
    // An empty port list, an empty lot or no source maker refuses without a notice.
    if (ports.empty() || lot.empty() || !m_setup.sources)
        return false;
    auto refuse = [this](const std::string& why) {
        m_pNotice->setText(FromLocal(why));
        m_pNotice->show();
        return false;
    };
    // Two names of one device would be two chains on one line.
    if (const auto same = SamePortNames(ports))
        return refuse(
            tv::FormatRuntime(Txt(strSamePort), ports[same->first].c_str(), ports[same->second].c_str()));
    const bool records = m_setup.records;
    // The burn button's checks, on what every port would burn. A refusal shows under the rows:
    // nothing here blocks, other ports may be running.
    CLaneWindow entries;
    FillLotEntries(entries, m_config, records, items);
    // Only the first port is entered as the serial port for the checks.
    entries.AddControl(IDC_SERIAL_PORT, ports.front());
    if (const auto refusal = BurnEntriesRefusal(entries, m_config, true))
        return refuse(refusal->caption + ": " + refusal->text);
    m_pNotice->clear();
    m_pNotice->hide();
    // The setup changes only after every check passes, so a refused change leaves the current
    // station as it was.
    m_setup.ports = ports;
    m_setup.lot = lot;
    BuildRows();
    // Log windows belong to the old station's rows. They are deleted later, since this may run
    // inside one of their handlers.
    for (auto& [row, dialog] : m_logs)
        dialog->deleteLater();
    m_logs.clear();
    m_logTexts.clear();
    m_logLines.clear();
    CStation::Options options;
    options.boardsWanted = m_setup.boards;
    options.timeoutMs = m_setup.timeoutMs;
    const BurnConfig& config = m_config;
    // The old station goes first, stopping its ports, before the new one is made on the same
    // ports.
    m_station.reset();
    m_stationItems = items;
    m_station = std::make_unique<CStation>(
        m_config, m_setup.sources(lot), ports, options,
        [&config, records, &items](CLaneWindow& w) { FillLotEntries(w, config, records, items); });
    // A port whose job ended is seen at once, not at the next tick: its restart, and the run's end.
    m_station->SetOnChange([this] {
        // exchange(true) lets only the first change since the last UpdateRows post an update;
        // UpdateRows clears the flag. This coalesces bursts of changes, which may come from other
        // threads.
        if (!m_bUpdatePosted.exchange(true))
            QMetaObject::invokeMethod(
                this, [this] { UpdateRows(); }, Qt::QueuedConnection);
    });
    return true;
}

void CStationWindow::StartAll() {
    if (!EnsureStation())
        return;
    // Set before the start so the fields lock at once; UpdateRows clears it when the station has
    // finished.
    m_bRunning = true;
    EnableFields(false);
    m_station->StartAll();
}

void CStationWindow::StopAll() {
    if (m_station)
        m_station->StopAll();
}

// Each non-empty line from a port is prefixed with its port name, as in "COM3: …"; with no station
// no lines are returned.
std::vector<std::string> CStationWindow::ApplyStopStep(StopStep step) {
    std::vector<std::string> lines;
    if (!m_station)
        return lines;
    const std::vector<std::string> portLines = m_station->ApplyStopStep(step);
    for (int port = 0; port < int(portLines.size()); ++port)
        if (!portLines[size_t(port)].empty())
            lines.push_back(m_station->View(port).port + ": " + portLines[size_t(port)]);
    return lines;
}

void CStationWindow::StartRow(int row) {
    // The row is checked against the port count after EnsureStation, which may have built a
    // station with a different number of ports.
    if (row < 0 || !EnsureStation() || row >= m_station->PortCount())
        return;
    m_bRunning = true;
    EnableFields(false);
    m_station->Start(row);
}

void CStationWindow::StopRow(int row) {
    if (m_station && row >= 0 && row < m_station->PortCount())
        m_station->Stop(row);
}

QString CStationWindow::StateText(const tagLaneView& view) const {
    switch (view.state) {
    case LaneState::Idle:
        return TextOf(strStateIdle);
    case LaneState::Waiting:
        return TextOf(strStateWaiting);
    case LaneState::Downloading:
        // Only downloading shows a number: the percent, passed to the runtime format.
        return FromLocal(tv::FormatRuntime(Txt(strStateDownloading), view.percent));
    case LaneState::Writing:
        return TextOf(strStateWriting);
    case LaneState::Verifying:
        return TextOf(strStateVerifying);
    case LaneState::Done:
        return TextOf(strStateDone);
    case LaneState::Failed:
        return TextOf(strStateFailed);
    }
    // Reached only for a state not listed above.
    return QString();
}

void CStationWindow::RefreshCounts() {
    const std::string lot = ToLocal(m_pLotName->text().trimmed());
    std::optional<tagLotCounts> counts;
    // Counts are asked for only with a count callback and a lot name; otherwise the lot line shows
    // dashes.
    if (m_setup.counts && !lot.empty())
        counts = m_setup.counts(lot);
    if (!counts) {
        m_pLot->setText(FromLocal(tv::FormatRuntime(Txt(strStationLot), lot.c_str(), "-", "-", "-")));
        return;
    }
    const std::string f = std::to_string(counts->free), b = std::to_string(counts->burnt),
                      u = std::to_string(counts->uncertain);
    std::string text = tv::FormatRuntime(Txt(strStationLot), lot.c_str(), f.c_str(), b.c_str(), u.c_str());
    // The shift's counts are added only when the callback gave them.
    if (counts->shift)
        text += "    " + ShiftCountsText(*counts->shift);
    m_pLot->setText(FromLocal(text));
}

void CStationWindow::Refresh() {
    // Counts are refreshed on every fifth tick; rows on every tick.
    if (++m_nCountTicks >= kCountEveryTicks) {
        m_nCountTicks = 0;
        RefreshCounts();
    }
    UpdateRows();
}

void CStationWindow::UpdateRows() {
    // Cleared first, so a change during this pass posts another update rather than being lost.
    m_bUpdatePosted = false;
    if (!m_station)
        return;
    // Poll runs before the views are read, so each row shows the station's latest state.
    m_station->Poll();
    // Bounded by both counts, so a table and a station that differ in size never index past
    // either.
    for (int r = 0; r < m_station->PortCount() && r < m_pTable->rowCount(); ++r) {
        tagLaneView v = m_station->View(r);
        // A port stopped and idle holds no unit: the MAC and ID in its fields are left over from
        // the last board, and its last line from a run that is over.
        if (v.state == LaneState::Idle && !v.running) {
            v.mac.clear();
            v.id.clear();
            v.lastMessage.clear();
        }
        const QString texts[ColumnCount] = {FromLocal(v.port),       StateText(v),
                                            FromLocal(v.mac),        FromLocal(v.id),
                                            QString::number(v.good), QString::number(v.failed),
                                            LabelText(v.port),       FromLocal(v.lastMessage)};
        // A failed port is seen across the room: its whole row is red until the port starts again.
        const bool failed = v.state == LaneState::Failed;
        const QBrush back = failed ? QBrush(QColor(0xc0, 0x1c, 0x1c)) : QBrush();
        const QBrush fore = failed ? QBrush(Qt::white) : QBrush();
        for (int c = 0; c < ColumnCount; ++c) {
            QTableWidgetItem* item = m_pTable->item(r, c);
            // Only changed cells are set, so the fifth-of-a-second refresh does not redraw the
            // table. The colours are set only when a row's failed state flips.
            if (item->text() != texts[c])
                item->setText(texts[c]);
            if (item->background() != back) {
                item->setBackground(back);
                item->setForeground(fore);
            }
        }
        // An open log takes the lines it has not shown yet (by the port's line count, which goes on
        // when the station lets its oldest lines go).
        auto it = m_logTexts.find(r);
        if (it != m_logTexts.end()) {
            // The station returns where its lines start and the lines from there, so the next read
            // starts after the last line shown: asked from 120 and given first 120 with 5 lines,
            // the next read starts at 125.
            const tagLogLines tail = m_station->Lines(r, m_logLines[r]);
            for (const std::string& line : tail.lines)
                it->second->appendPlainText(FromLocal(line));
            m_logLines[r] = tail.first + tail.lines.size();
        }
    }
    // The end of a run is handled once: the fields unlock, the counts refresh and the finish
    // callback runs.
    if (m_bRunning && m_station->Finished()) {
        m_bRunning = false;
        EnableFields(true);
        RefreshCounts();
        if (m_onFinished)
            m_onFinished();
    }
}

// Returns nullptr for a row whose log has not been opened.
QDialog* CStationWindow::LogWindow(int row) {
    auto it = m_logs.find(row);
    return it == m_logs.end() ? nullptr : it->second;
}

void CStationWindow::ShowLog(int row) {
    if (!m_station || row < 0 || row >= m_station->PortCount())
        return;
    QDialog* dialog = LogWindow(row);
    if (!dialog) {
        // Not modal: the other ports and this window go on while it is open.
        dialog = new QDialog(this, Qt::Window);
        dialog->setWindowTitle(
            FromLocal(tv::FormatRuntime(Txt(strLogCaption), m_station->View(row).port.c_str())));
        auto* text = new QPlainTextEdit(dialog);
        text->setReadOnly(true);
        // The newest lines, as many as the station keeps: a long shift does not grow the window.
        text->setMaximumBlockCount(int(kLaneLogLines));
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(text);
        dialog->resize(640, 420);
        m_logs[row] = dialog;
        m_logTexts[row] = text;
        m_logLines[row] = 0;
    }
    // The log gets its lines before it is shown or raised.
    Refresh();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// An empty url uses the default pool. The source maker ignores its string argument and opens a
// source for the lot each time it is called.
CStationWindow::tagSetup StationSetupFromPool(const std::string& url, const std::string& programDir) {
    const std::string where = url.empty() ? std::string(kDefaultPoolUrl) : url;
    CStationWindow::tagSetup setup;
    setup.sources = [where, programDir](const std::string& lot) -> CStation::SourceMaker {
        return
            [where, programDir, lot](const std::string&) { return MakePoolSource(where, programDir, lot); };
    };
    // Opened once, on the window's thread, and kept for the window's life.
    auto pool = std::make_shared<std::unique_ptr<IIdentityPool>>();
    setup.counts = [where, programDir, pool](const std::string& lot) -> std::optional<tagLotCounts> {
        if (!*pool) {
            PoolResult result;
            *pool = OpenIdentityPool(where, programDir, false, result);
            // A failed open gives no counts, and the next call tries to open the pool again.
            if (!*pool)
                return std::nullopt;
        }
        std::vector<LotStatus> status;
        if (!(*pool)->Status(lot, status).Ok() || status.empty())
            return std::nullopt;
        // Only the first status entry for the lot is used.
        tagLotCounts counts{status[0].free, status[0].burnt, status[0].uncertain};
        if (CAttemptTrace* trace = CAttemptTrace::Current())
            counts.shift = ReadShiftCounts(**pool, trace->Station());
        return counts;
    };
    return setup;
}

// Empty for a port whose label the printer has not reported yet.
QString CStationWindow::LabelText(const std::string& port) const {
    const auto it = m_labels.find(port);
    return it == m_labels.end() ? QString() : FromLocal(LabelOutcomeText(it->second));
}
