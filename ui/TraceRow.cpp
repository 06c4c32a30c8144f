/*
 * Builds the row holding the operator's name field and, when asked, the shift's counts label. The
 * name comes from the current trace first, else from the saved entry store. Each later edit goes
 * to the current trace, and the destructor writes the trimmed name back to the store. The counts
 * are read again from the trace store every ten seconds and half a second after each board. The
 * store is opened lazily and dropped after a failed read.
 */
#include "TraceRow.h"

#include "AttemptTrace.h"
#include "BurnConfig.h"
#include "SavedEntries.h"
#include "TextTables.h"
#include "UiText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

namespace {

const char kOperatorKey[] = "Operator";

} // namespace

CTraceRow::CTraceRow(const BurnConfig& config, bool saved, bool showCounts, QWidget* parent)
    : QWidget(parent), m_config(config), m_saved(saved) {
    setObjectName(QStringLiteral("traceRow"));
    m_pOperatorLabel = new QLabel(this);
    m_pOperator = new QLineEdit(this);
    m_pOperator->setObjectName(QStringLiteral("operator"));
    m_pOperator->setMaxLength(64);
    m_pOperatorLabel->setBuddy(m_pOperator);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 4);
    layout->addWidget(m_pOperatorLabel);
    layout->addWidget(m_pOperator, 1);
    if (showCounts) {
        m_pCounts = new QLabel(this);
        m_pCounts->setObjectName(QStringLiteral("shiftCounts"));
        layout->addWidget(m_pCounts, 3);
    }
    CAttemptTrace* trace = CAttemptTrace::Current();
    // A name given on the command line wins over the saved one.
    std::string name = trace ? trace->Operator() : std::string();
    if (name.empty() && m_saved)
        if (std::unique_ptr<QSettings> store = OpenEntryStore())
            name = ToLocal(store->value(QLatin1String(kOperatorKey)).toString());
    m_pOperator->setText(FromLocal(name));
    // The textChanged hook is connected only after setText, so the opening name is handed to the
    // trace here; unlike later edits, it is not trimmed.
    if (trace)
        trace->SetOperator(name);
    connect(m_pOperator, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (CAttemptTrace* t = CAttemptTrace::Current())
            t->SetOperator(ToLocal(text.trimmed()));
    });
    // ApplyLanguage also calls RefreshCounts, which returns at once when the row has no counts
    // label.
    ApplyLanguage();
    if (m_pCounts) {
        m_timer.setInterval(10000);
        connect(&m_timer, &QTimer::timeout, this, &CTraceRow::RefreshCounts);
        m_timer.start();
        RefreshCounts();
    }
}

CTraceRow::~CTraceRow() {
    if (m_saved)
        if (std::unique_ptr<QSettings> store = OpenEntryStore()) {
            store->setValue(QLatin1String(kOperatorKey), m_pOperator->text().trimmed());
            // Flushed at once, since the row's destruction may come just before the program ends.
            store->sync();
        }
}

void CTraceRow::ApplyLanguage() {
    m_pOperatorLabel->setText(FromLocal(Txt(strOperatorLabel)));
    RefreshCounts();
}

void CTraceRow::BoardEnded() {
    if (m_pCounts)
        QTimer::singleShot(500, this, &CTraceRow::RefreshCounts);
}

void CTraceRow::RefreshCounts() {
    CAttemptTrace* trace = CAttemptTrace::Current();
    if (!m_pCounts || !trace)
        return;
    if (!m_store) {
        // The trace file is made by the first attempt: until then there is nothing to count.
        PoolResult result;
        m_store = OpenIdentityPool(TraceStoreUrl(m_config), m_config.m_strModuleDir, false, result);
    }
    std::optional<tagShiftCounts> counts;
    if (m_store)
        counts = ReadShiftCounts(*m_store, trace->Station());
    // Dropping the store on a failed read makes the next refresh open it again, so a trace file
    // made later is found; meanwhile a default tagShiftCounts{} is shown.
    if (!counts) {
        m_store.reset();
        counts = tagShiftCounts{};
    }
    m_pCounts->setText(FromLocal(ShiftCountsText(*counts)));
}
