#include "StationRun.h"

#include "JsonLines.h"
#include "LabelCommand.h"
#include "LabelPrinter.h"
#include "StrUtil.h"
#include "TextTables.h"
#include "Version.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

int RunStation(const tagStationRun& run, const BurnConfig& config, const CStation::SourceMaker& makeSource,
               const std::function<void(CLaneWindow&)>& fill, std::FILE* out, std::FILE* err) {
    CStation::Options options;
    options.boardsWanted = run.boards;
    options.timeoutMs = run.timeoutMs;
    // Under JSON each port's events and lines go out as that port's lines; the run's own lines
    // (hello, run_finished) name the one port, or none of several. Made before the station, whose
    // end may still report a stopped board.
    CJsonLines json(out, run.ports.size() == 1 ? run.ports.front() : std::string());
    std::vector<std::unique_ptr<CJsonLines>> portJson;
    for (const std::string& port : run.ports)
        portJson.push_back(std::make_unique<CJsonLines>(json, port));
    // A port whose job ended wakes the loop below at once (declared before the station, which
    // calls it until it is gone).
    std::mutex wakeLock;
    std::condition_variable wake;
    bool changed = false;
    CStation station(config, makeSource, run.ports, options, fill);
    station.SetOnChange([&] {
        {
            std::lock_guard<std::mutex> lock(wakeLock);
            changed = true;
        }
        wake.notify_one();
    });
    if (run.json) {
        json.Hello("telvanor-cli", kProgramVersion, run.ports);
        for (int i = 0; i < station.PortCount(); ++i)
            station.SetListener(i, portJson[size_t(i)].get());
    }

    // Lines of all ports go out whole and in the order they came; the main loop flushes them. The
    // progress line (a terminal only) is cleared before any of them and drawn again by the loop.
    std::mutex printLock;
    std::string progressShown;
    auto clearProgress = [&] {
        if (progressShown.empty())
            return;
        std::fputs("\r\033[K", err);
        std::fflush(err);
        progressShown.clear();
    };
    auto print = [&](int port, std::FILE* to, const std::string& text) {
        // A board's console output may hold several lines in one status line: each gets its port.
        const std::string prefix = run.ports.size() > 1 ? run.ports[size_t(port)] + ": " : std::string();
        std::string lines = prefix;
        for (char c : text) {
            lines += c;
            if (c == '\n')
                lines += prefix;
        }
        std::lock_guard<std::mutex> lock(printLock);
        clearProgress();
        std::fprintf(to, "%s\n", lines.c_str());
        if (to == err)
            std::fflush(err);
    };
    // -q: each board's outcome line, printed as the status lines would be.
    std::vector<std::unique_ptr<COutcomeLines>> outcomes;
    if (run.quiet && !run.json)
        for (int i = 0; i < station.PortCount(); ++i) {
            outcomes.push_back(std::make_unique<COutcomeLines>(
                [&print, &out, i](const std::string& line) { print(i, out, line); }));
            station.SetListener(i, outcomes.back().get());
        }
    station.SetOnLine([&](int port, std::optional<StatusKind> kind, const std::string& text) {
        // The traffic's own lines (kept by no log) only under -v, and never as JSON events.
        if (kind == StatusKind::None) {
            if (run.verbose && !run.json)
                print(port, out, text);
        } else if (run.json && kind) {
            portJson[size_t(port)]->Status(*kind, text);
        } else if (!(run.quiet && kind)) {
            print(port, !kind ? err : out, text);
        }
    });

    // A stop signal wakes the loop below at once.
    CStopSignals signals([&] {
        {
            std::lock_guard<std::mutex> lock(wakeLock);
            changed = true;
        }
        wake.notify_one();
    });
    station.StartAll();
    while (!station.Finished()) {
        for (StopStep step; (step = signals.Take()) != StopStep::None;) {
            const std::vector<std::string> lines = station.ApplyStopStep(step);
            for (int port = 0; port < int(lines.size()); ++port)
                if (!lines[size_t(port)].empty())
                    print(port, err, lines[size_t(port)]);
        }
        station.Poll();
        {
            std::lock_guard<std::mutex> lock(printLock);
            std::fflush(out);
            if (run.progress) {
                // The window's text for each waiting port, its name in front when there are several.
                std::string text;
                for (int i = 0; i < station.PortCount(); ++i)
                    if (const std::optional<int> left = station.SecondsLeft(i)) {
                        if (!text.empty())
                            text += "; ";
                        if (run.ports.size() > 1)
                            text += run.ports[size_t(i)] + ": ";
                        text += tv::FormatRuntime(Txt(strWaitingForBoard), *left);
                    }
                if (text != progressShown) {
                    clearProgress();
                    if (!text.empty())
                        std::fprintf(err, "\r%s\033[K", text.c_str());
                    std::fflush(err);
                    progressShown = text;
                }
            }
        }
        // The tick still comes for the time-outs.
        std::unique_lock<std::mutex> lock(wakeLock);
        wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return changed; });
        changed = false;
    }
    // The outcome printers go before the station: it hears nothing more through them.
    for (int i = 0; i < int(outcomes.size()); ++i)
        station.SetListener(i, nullptr);
    const int good = station.GoodBoards();
    const int failed = station.FailedBoards();
    FlushLabels(CLabelPrinter::Current(), good + failed); // their lines come before the summary
    {
        std::lock_guard<std::mutex> lock(printLock);
        clearProgress();
        std::fflush(out);
    }
    const std::vector<tagIdentity> uncertain =
        run.uncertain ? run.uncertain->Units() : std::vector<tagIdentity>();
    const std::string summary = SummaryText(good, failed, uncertain, run.resolve);
    std::fputs(summary.c_str(), err);
    std::fflush(err);
    const bool reached = run.boards > 0 ? good >= run.boards : station.LotUsedUp();
    const int stopStatus = signals.ExitStatus();
    const int exitStatus = stopStatus != 0 ? stopStatus : reached && failed == 0 ? 0 : 1;
    return run.json ? json.Finish(good, failed, exitStatus) : exitStatus;
}
