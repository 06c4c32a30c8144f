// The burn command's output for a line's test and tracking systems: one JSON object per line on
// its own stream, UTF-8, snake_case keys, each with the event's name, the time (RFC 3339, UTC,
// milliseconds) and the port. The schema is described in the README; within schema 1 fields may be
// added, never renamed or removed.
#pragma once

#include "BurnEvents.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr int kJsonSchema = 1;

class CJsonLines : public IBurnListener {
public:
    // port: as the operator gave it (local 8-bit); "" for the lines of a run of several ports.
    CJsonLines(std::FILE* out, const std::string& port);
    // The lines of one port of several, on the stream of run (whole lines, never interleaved).
    CJsonLines(const CJsonLines& run, const std::string& port);

    // ports: every port of the run.
    void Hello(const std::string& program, const std::string& version, const std::vector<std::string>& ports);
    // A status-log line (local 8-bit) with its kind.
    void Status(StatusKind kind, const std::string& text);

    void BoardStarted() override;
    void Progress(BurnStage stage, int percent) override;
    void BoardBurnt(const tagBoardBurnt& board) override;
    void BoardFailed(const tagBoardFailed& failure) override;
    void RunFinished(int good, int failed, int exitStatus) override;
    // A good board's label: status printed, queued (with the reason) or refused (with the reason).
    void Label(const std::string& mac, const std::string& id, const std::string& status,
               const std::string& reason, const std::string& printer);

    // The run's last line, and the exit status that goes with what was written: a line lost to a
    // full disk or a failing device (said on standard error when it happens) turns a run that would
    // end with 0 into 1, so that nobody takes an empty output for a good run. A reader that went
    // away (a closed pipe) does not count: the run goes on for the boards on the line.
    int Finish(int good, int failed, int exitStatus);
    // Whether a line could not be written (but for a closed pipe).
    bool LinesLost() const;

private:
    // Writes {"event":..,"time":..,"port":..<fields>} and a line break, and flushes: a reader sees
    // each event as it happens. fields: "" or text starting with a comma.
    void Line(const char* event, const std::string& fields);

    // Shared by the run's lines and its ports': events come from the runners' threads and from the
    // one that stops a job.
    struct tagStream {
        std::mutex mutex;
        bool lost = false;
    };
    std::shared_ptr<tagStream> m_stream;
    std::FILE* m_out;
    std::string m_port;
};

// The JSON string literal of a local 8-bit text: converted to UTF-8, bytes that are not UTF-8
// replaced by U+FFFD, quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& local);
// RFC 3339 in UTC with milliseconds, e.g. 2026-01-31T23:59:59.123Z.
std::string JsonTime(std::int64_t unixMilliseconds);
