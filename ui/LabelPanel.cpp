/*
 * Shows the picture of each printed label and, when the config asks for a confirming scan, holds
 * the operator at a prompt until a scan that ScanMatches accepts against the board's MAC and ID,
 * or a skip with a reason, resolves it. The printer reports each outcome through a teller
 * installed by the constructor, and the outcome is queued to this widget's thread for ShowOutcome.
 * ShowOutcome arms a check by storing the MAC, ID and attempt. Scanned and Skip write a step into
 * the attempt trace, then EndCheck clears that state and calls ResolveCheck on the printer.
 */
#include "LabelPanel.h"

#include "AttemptTrace.h"
#include "BurnConfig.h"
#include "StrUtil.h"
#include "TextTables.h"
#include "UiText.h"

#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

CLabelPanel::CLabelPanel(CLabelPrinter& printer, const BurnConfig& config, QWidget* parent)
    : QWidget(parent), m_printer(printer), m_confirm(config.m_nLabelConfirmScan != 0) {
    setObjectName(QStringLiteral("labelPanel"));
    auto* grid = new QGridLayout(this);
    m_pPicture = new QLabel(this);
    m_pPicture->setObjectName(QStringLiteral("labelPicture"));
    m_pPicture->setAlignment(Qt::AlignCenter);
    // The picture stays hidden until an outcome brings a file that loads; after that it keeps
    // showing the last good one.
    m_pPicture->setVisible(false);
    m_pPrompt = new QLabel(this);
    m_pPrompt->setWordWrap(true);
    m_pScan = new QLineEdit(this);
    m_pScan->setObjectName(QStringLiteral("labelScan"));
    m_pSkip = new QPushButton(this);
    m_pSkip->setAutoDefault(false);
    auto* caption = m_pCaption = new QLabel(this);
    grid->addWidget(m_pPicture, 0, 0, 1, 3);
    grid->addWidget(m_pPrompt, 1, 0, 1, 3);
    grid->addWidget(caption, 2, 0);
    grid->addWidget(m_pScan, 2, 1);
    grid->addWidget(m_pSkip, 2, 2);
    // The prompt and the scan row are shown only under the confirm setting; without it the panel
    // shows pictures only.
    for (QWidget* w : {static_cast<QWidget*>(m_pPrompt), static_cast<QWidget*>(caption),
                       static_cast<QWidget*>(m_pScan), static_cast<QWidget*>(m_pSkip)})
        w->setVisible(m_confirm);
    // Both stay disabled until ShowOutcome arms a check, and EndCheck disables them again.
    m_pScan->setEnabled(false);
    m_pSkip->setEnabled(false);
    connect(m_pScan, &QLineEdit::returnPressed, this, [this] {
        Scanned(m_pScan->text());
        // The field is cleared after every Enter, matched or not, so the next scan does not add to
        // a wrong one.
        m_pScan->clear();
    });
    connect(m_pSkip, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString reason =
            QInputDialog::getText(this, FromLocal(Txt(strScanSkipButton)), FromLocal(Txt(strScanSkipReason)),
                                  QLineEdit::Normal, {}, &ok);
        // A cancelled dialog leaves the check open; Skip also ignores a blank reason.
        if (ok)
            Skip(reason);
    });
    printer.SetConfirmScan(m_confirm);
    printer.SetPreview(config.m_nLabelPreview != 0);
    // The teller may be called off the window's thread: the queued invoke runs ShowOutcome on this
    // widget's thread, with its own copy of the outcome.
    printer.SetTeller([this](const tagLabelOutcome& outcome) {
        QMetaObject::invokeMethod(
            this, [this, outcome] { ShowOutcome(outcome); }, Qt::QueuedConnection);
    });
}

CLabelPanel::~CLabelPanel() {
    // The teller goes first so no new outcome is posted for this panel, then the confirm is turned
    // off and every pending check is resolved.
    m_printer.SetTeller({});
    m_printer.SetConfirmScan(false);
    while (m_printer.ChecksPending())
        m_printer.ResolveCheck(); // a job waiting for a check is let go to end with the window
}

void CLabelPanel::SetTexts() {
    m_pCaption->setText(FromLocal(Txt(strScanLabel)));
    m_pSkip->setText(FromLocal(Txt(strScanSkipButton)));
}

void CLabelPanel::showEvent(QShowEvent* event) {
    SetTexts();
    QWidget::showEvent(event);
}

void CLabelPanel::ShowOutcome(const tagLabelOutcome& outcome) {
    SetTexts();
    // An unprinted label is an alarm line.
    emit statusLine(LabelOutcomeText(outcome), !outcome.printed);
    if (!outcome.picture.empty()) {
        // A path that does not load gives a null pixmap, and the previous picture stays.
        QPixmap picture(FromLocal(outcome.picture));
        if (!picture.isNull()) {
            m_pPicture->setPixmap(
                picture.scaledToWidth(std::min(picture.width(), 200), Qt::SmoothTransformation));
            m_pPicture->setVisible(true);
        }
    }
    // Only a printed label arms a check; a new printed outcome replaces the stored MAC, ID and
    // attempt.
    if (m_confirm && outcome.printed) {
        m_mac = outcome.mac;
        m_id = outcome.id;
        m_attemptId = outcome.attemptId;
        m_pPrompt->setText(FromLocal(tv::FormatRuntime(Txt(strScanPrompt), m_mac.c_str())));
        m_pScan->setEnabled(true);
        m_pSkip->setEnabled(true);
        m_pScan->setFocus(Qt::OtherFocusReason);
        emit statusLine(tv::FormatRuntime(Txt(strScanPrompt), m_mac.c_str()), false);
    }
}

void CLabelPanel::Scanned(const QString& text) {
    // A scan with no open check is dropped.
    if (!Checking())
        return;
    const std::string scan = ToLocal(text);
    const bool matched = ScanMatches(scan, m_mac, m_id);
    // The trace gets the raw scanned text in UTF-8, while the match uses the local 8-bit form.
    NoteCheck(LabelCheckEntry(matched ? "matched" : "mismatch", text.toStdString(), m_mac, m_id));
    if (matched) {
        emit statusLine(tv::FormatRuntime(Txt(strScanMatched), m_mac.c_str()), false);
        EndCheck();
        return;
    }
    // A mismatch keeps the check open, so the operator can scan again or skip.
    emit statusLine(tv::FormatRuntime(Txt(strScanMismatch), scan.c_str(), m_mac.c_str(), m_id.c_str()), true);
}

void CLabelPanel::Skip(const QString& reason) {
    // A reason of only spaces counts as empty and changes nothing.
    if (!Checking() || reason.trimmed().isEmpty())
        return;
    emit statusLine(tv::FormatRuntime(Txt(strScanSkipped), m_mac.c_str(), ToLocal(reason.trimmed()).c_str()),
                    true);
    NoteCheck(LabelCheckEntry("skipped", {}, m_mac, m_id, reason.trimmed().toStdString()));
    EndCheck();
}

void CLabelPanel::NoteCheck(const std::string& entry) {
    // With no trace kept the step is not recorded, but the check still goes on.
    if (CAttemptTrace* trace = CAttemptTrace::Current())
        trace->NoteLabelCheck(m_attemptId, entry);
}

void CLabelPanel::EndCheck() {
    m_mac.clear();
    m_id.clear();
    m_attemptId.clear();
    m_pPrompt->clear();
    m_pScan->setEnabled(false);
    m_pSkip->setEnabled(false);
    // The printer is released last, after the fields are cleared and disabled.
    m_printer.ResolveCheck();
}
