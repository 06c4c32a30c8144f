// The main window's outcome band: the last board's outcome as a state an operator sees across the
// room (a green OK, a red FAILED with the reason and its cause), and the seconds left of the
// time-out while a job waits for the board. It shows the job's typed events only, never a parsed
// text, and keeps an outcome until the next board starts.
#pragma once

#include "BurnEvents.h"
#include "TextTables.h"

#include <QFrame>

#include <optional>
#include <string>

class QLabel;

class COutcomeBand : public QFrame {
public:
    enum class State { None, Ok, Failed, Stopped };

    explicit COutcomeBand(QWidget* parent = nullptr);

    void ShowBurnt();
    // message: the job's own text for the operator (local 8-bit), shown as the cause.
    void ShowFailed(FailReason reason, const std::string& message);
    // No outcome: a new board starts.
    void Clear();
    // The seconds left of the time-out while the job waits for the board; nullopt: not waiting.
    void SetWaiting(std::optional<int> secondsLeft);
    // The texts again in the current language (the cause stays as the job wrote it).
    void ApplyLanguage();

    State Outcome() const { return m_state; }
    QString Title() const;
    QString Cause() const;
    QString Waiting() const;

private:
    void Show();

    State m_state = State::None;
    FailReason m_reason = FailReason::Stopped;
    std::string m_strMessage;
    std::optional<int> m_secondsLeft;
    QLabel* m_pTitle = nullptr;
    QLabel* m_pCause = nullptr;
    QLabel* m_pWaiting = nullptr;
};
