/*
 * Holds the process setup and the wait for a burn run. PrepareProcess comes first. RunBurnCommand
 * makes the window the runner's listener and starts the burn. WaitForRun polls the window every 50
 * ms, applies pending stop steps and ends once the runner is idle with no running job. It then
 * closes the port and waits for the runner before choosing the exit status.
 */
#include "CliRun.h"

#include "BurnCommand.h"
#include "BurnJob.h"
#include "CliWindow.h"
#include "EntryHandlers.h"
#include "RunStop.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void PrepareProcess() {
    // The descriptors are checked from 0 upward. Because open takes the lowest free number, each
    // one found closed is filled in order.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR); // takes the lowest free number: this one
    std::signal(SIGPIPE, SIG_IGN);
    // The stop signals are blocked here, before any thread starts, so every later thread inherits
    // the blocked mask.
    BlockStopSignals();
}

int RunBurnCommand(CCliWindow& window, CJobRunner& runner, const BurnConfig& config, bool chain,
                   int boardsWanted) {
    window.SetBoardsWanted(boardsWanted);
    runner.SetListener(&window);
    // Enough boards: the successor waiting for the next one is stopped before it sends anything.
    window.SetOnEnough([&runner] { runner.StopRunningJob(); });
    if (!OnBurn(window, runner, config))
        return kExitRefused;
    return WaitForRun(window, runner, config, chain, boardsWanted);
}

int WaitForRun(CCliWindow& window, CJobRunner& runner, const BurnConfig& config, bool chain, int wanted) {
    CStopSignals signals;
    bool timedOut = false;
    bool stoppedAtOnce = false;
    while (!stoppedAtOnce) {
        // A true result is handled as the time-out: the run is stopped and the loop is left.
        if (window.WaitForChange(std::chrono::milliseconds(50))) {
            OnBurnTimeout(window, runner, config);
            timedOut = true;
            break;
        }
        // All pending stop steps are taken on each pass. The board number passed on is the one
        // after those already burnt, and a Now step ends the loop.
        for (StopStep step; !stoppedAtOnce && (step = signals.Take()) != StopStep::None;) {
            const std::string line = ApplyStopStep(runner, step, window.BoardsBurnt() + 1);
            if (!line.empty())
                window.Print(line + "\n", true);
            stoppedAtOnce = step == StopStep::Now;
        }
        if (runner.RunningJob() == nullptr && runner.IsIdle())
            break;
    }
    runner.ClosePort();
    runner.WaitIdle();
    // Exit status precedence: a signal's status first (SIGINT gives 130 even after a time-out),
    // then the time-out, then the counts.
    const int stopStatus = signals.ExitStatus();
    if (chain || stopStatus != 0)
        window.Print(NextBoardEntriesText(window, config), false);
    if (stopStatus != 0)
        return stopStatus;
    if (timedOut)
        return kExitFailed;
    // For example, with wanted 3, 3 burnt, none failed and no message, the result is 0; with only
    // 2 burnt it is 1.
    return window.BoardsBurnt() >= wanted && window.BoardsFailed() == 0 && !window.AnyMessage() ? kExitOk
                                                                                                : kExitFailed;
}
