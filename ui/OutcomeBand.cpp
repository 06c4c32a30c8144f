/*
 * Shows the last board's outcome as a coloured band with a title, a cause and a waiting countdown.
 * Each public setter only stores state (m_state, m_reason, m_strMessage, m_secondsLeft) and calls
 * Show. Show rebuilds all three texts and the palette from that state, which is why ApplyLanguage
 * is just another call to Show. The height is fixed once in the constructor from the fonts.
 */
#include "OutcomeBand.h"

#include "StrUtil.h"
#include "UiText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

COutcomeBand::COutcomeBand(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("outcomeBand"));
    setAutoFillBackground(true);
    m_pTitle = new QLabel(this);
    m_pTitle->setObjectName(QStringLiteral("outcomeTitle"));
    QFont big = font();
    // The title uses twice the band font's point size, in bold.
    big.setPointSize(font().pointSize() * 2);
    big.setBold(true);
    m_pTitle->setFont(big);
    m_pCause = new QLabel(this);
    m_pCause->setObjectName(QStringLiteral("outcomeCause"));
    m_pCause->setTextFormat(Qt::PlainText);
    m_pCause->setWordWrap(true);
    m_pCause->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pWaiting = new QLabel(this);
    m_pWaiting->setObjectName(QStringLiteral("outcomeWaiting"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(2);
    layout->addWidget(m_pTitle);
    // The cause takes stretch 1, so any room left over goes to it.
    layout->addWidget(m_pCause, 1);
    layout->addWidget(m_pWaiting);
    // Always the same height: the window does not jump when an outcome comes or goes.
    const int line = QFontMetrics(font()).lineSpacing();
    // With a big height of 30 and a line spacing of 15 the band is 30 + 60 + 14 = 104 pixels. That
    // leaves four lines for the cause and the countdown, and 14 pixels for the 4 + 4 margins, the
    // two 2-pixel spacings and 2 spare.
    setFixedHeight(QFontMetrics(big).height() + 4 * line + 14);
    // Called here so the labels get their palette and texts before any outcome comes.
    Show();
}

void COutcomeBand::ShowBurnt() {
    m_state = State::Ok;
    m_strMessage.clear();
    Show();
}

void COutcomeBand::ShowFailed(FailReason reason, const std::string& message) {
    // A stopped job (the operator closed the window, a stop signal) is no verdict on the board.
    m_state = reason == FailReason::Stopped ? State::Stopped : State::Failed;
    // The reason is kept even for a stop, since the cause text is built from it in both the failed
    // and the stopped case.
    m_reason = reason;
    m_strMessage = message;
    Show();
}

void COutcomeBand::Clear() {
    m_state = State::None;
    m_strMessage.clear();
    Show();
}

void COutcomeBand::SetWaiting(std::optional<int> secondsLeft) {
    // An unchanged value, including nullopt again, returns early, so a countdown updated every
    // tick only redraws when the seconds change.
    if (secondsLeft == m_secondsLeft)
        return;
    m_secondsLeft = secondsLeft;
    Show();
}

void COutcomeBand::ApplyLanguage() {
    Show();
}

QString COutcomeBand::Title() const {
    return m_pTitle->text();
}

QString COutcomeBand::Cause() const {
    return m_pCause->text();
}

QString COutcomeBand::Waiting() const {
    return m_pWaiting->text();
}

void COutcomeBand::Show() {
    QColor back = palette().color(QPalette::Window);
    QColor fore = palette().color(QPalette::WindowText);
    QString title, cause;
    switch (m_state) {
    case State::None:
        break;
    case State::Ok:
        title = TextOf(strOutcomeOk);
        back = QColor(0x1e, 0x8c, 0x3a);
        fore = Qt::white;
        break;
    case State::Failed:
    case State::Stopped: {
        const bool failed = m_state == State::Failed;
        title = TextOf(failed ? strOutcomeFailed : strOutcomeStopped);
        if (failed) {
            back = QColor(0xc0, 0x1c, 0x1c);
            fore = Qt::white;
        } else {
            back = QColor(0xd0, 0xd0, 0xd0);
        }
        // The reason, then the job's own words for the cause when it said more than the reason.
        cause = TextOf(ReasonTextId(m_reason));
        // The job's text is trimmed and its newlines become spaces, so it stays one line under the
        // reason: "port busy\nretry" becomes "port busy retry".
        QString message = LabelFromLocal(m_strMessage).trimmed();
        message.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (!message.isEmpty())
            cause += QLatin1Char('\n') + message;
        break;
    }
    }
    QPalette p = palette();
    p.setColor(QPalette::Window, back);
    p.setColor(QPalette::WindowText, fore);
    setPalette(p);
    // The labels get the same palette, so their text takes the band's foreground colour.
    for (QLabel* label : {m_pTitle, m_pCause, m_pWaiting})
        label->setPalette(p);
    m_pTitle->setText(title);
    m_pCause->setText(cause);
    // Any value held shows the countdown, 0 included; only nullopt blanks it.
    m_pWaiting->setText(m_secondsLeft ? FromLocal(tv::FormatRuntime(Txt(strWaitingForBoard), *m_secondsLeft))
                                      : QString());
}
