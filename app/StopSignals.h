// The stop signals of every program that burns boards (SIGINT, SIGTERM, SIGHUP), as one rule in two
// steps: the first lets each board whose flash write has begun finish and be recorded and starts
// nothing new, the second stops at once. The program then ends with 128 + the number of the first
// signal (130 SIGINT, 143 SIGTERM, 129 SIGHUP).
#pragma once

#include <functional>
#include <mutex>
#include <thread>

enum class StopStep { None, Finish, Now };

// Blocks the stop signals in the calling thread and so in every thread it starts afterwards: called
// first in main, before any thread starts, so that only the watcher takes them. A signal that comes
// while no watcher runs waits for the next one.
void BlockStopSignals();

// Takes the stop signals on a thread of its own while it lives; one watcher at a time in a process.
class CStopSignals {
public:
    // onSignal (may be empty) runs on the watcher's thread after a signal was counted: the face
    // wakes its loop or posts to its window's thread and takes the step there.
    explicit CStopSignals(std::function<void()> onSignal = {});
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // The next step not yet taken: Finish for the first signal, Now for the second, None when none
    // waits. A third signal adds nothing: the run already stops at once.
    StopStep Take();
    // 128 + the number of the first signal taken, 0 while none was.
    int ExitStatus() const;

private:
    void Watch();

    std::function<void()> m_onSignal;
    mutable std::mutex m_mutex;
    int m_nSignal[2] = {0, 0}; // the first two signals, in order
    int m_nArrived = 0;
    int m_nTaken = 0;
    int m_pipe[2] = {-1, -1}; // the handler writes each signal's number, the destructor a 0
    std::thread m_thread;
};
