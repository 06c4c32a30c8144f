// The window program's stop signals, taken on the window's thread: a first signal lets each board
// whose flash write has begun finish and be recorded (the entries step and are saved as after any
// board), starts nothing new and then closes the window; a second closes it at once, naming the MAC
// that may be in a board. The operator's lines go to standard error: the window is closing.
#pragma once

#include "StopSignals.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class CSignalClose : public QObject {
public:
    struct tagFace {
        std::function<std::vector<std::string>(StopStep)> apply; // takes the step, returns the lines
        std::function<bool()> ended;                             // no job runs any more
        std::function<void()> close;                             // closes the window, entries saved
    };

    explicit CSignalClose(tagFace face);

    // 128 + the first signal's number, 0 when none came.
    int ExitStatus() const { return m_signals.ExitStatus(); }

private:
    void TakeSteps();
    void Close();

    tagFace m_face;
    QTimer m_wait; // after a first signal: until the boards being finished have ended
    bool m_bClosed = false;
    CStopSignals m_signals; // last: its thread posts to this object, which is whole by then
};
