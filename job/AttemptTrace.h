// The trace of attempts: every board that answered, good or not, leaves one attempt in the store
// where its run's identities live (the lot's pool, or TelvanorTrace.db in the program folder). A
// recorder follows one job's events; one writer per process stores what the recorders give it, on
// a thread of its own, so a slow or failing store never holds a board up.
#pragma once

#include "Teller.h"

#include "BurnEvents.h"
#include "IdentityPool.h"
#include "LineReport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct BurnConfig;
class CSerialComm;

// The local trace file of runs without a lot, in the program folder.
constexpr char kTraceFileName[] = "TelvanorTrace.db";

// A new attempt ID: a UUID of version 7 (milliseconds since 1970 first, then a count and random
// bits), so its text sorts in the order attempts began, across processes and stations.
std::string NewAttemptId();
// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string AttemptTime(std::chrono::system_clock::time_point when);
// SHA-256 in lower-case hexadecimal.
std::string Sha256Hex(const void* data, std::size_t size);
// The configuration as the job uses it (every key as read, after the command line's overrides),
// one KEY=VALUE a line: what its SHA-256 is taken of.
std::string EffectiveConfigText(const BurnConfig& config);
// The item values as a JSON array, as the trace keeps them.
std::string ItemsJson(const std::vector<tagItemValue>& items);
// A JSON string literal of a UTF-8 text (quotes, backslashes and control characters escaped).
std::string JsonQuoted(const std::string& text);

// One process's writer. Made by the face before its first runner and destroyed after the last;
// every runner made while it exists records its jobs' attempts into it.
class CAttemptTrace {
public:
    struct tagSettings {
        std::string station;      // empty: the host name
        std::string operatorName; // may change later (the window's field)
        bool reportPorts = true;  // keep this station's port rows for the line's page (LineReport.h)
    };
    explicit CAttemptTrace(tagSettings settings);
    // Stores what is still waiting (a few seconds at most) and tells what could not be stored.
    ~CAttemptTrace();
    CAttemptTrace(const CAttemptTrace&) = delete;
    CAttemptTrace& operator=(const CAttemptTrace&) = delete;

    // The writer of this process, or null.
    static CAttemptTrace* Current();

    std::string Station() const { return m_station; }
    std::string Operator();
    void SetOperator(const std::string& name);

    // Where a failure to store an attempt is told (on the writer's thread); standard error when none.
    void SetTeller(std::function<void(const std::string&)> tell);

    // Queues an attempt for the store at url (a pool URL; a relative SQLite path is programDir's).
    void Add(AttemptRecord attempt, const std::string& url, const std::string& programDir);
    // Adds one step of the label check (LabelCheckEntry) to an attempt given to Add earlier in this
    // process; false when this writer does not know the attempt.
    bool NoteLabelCheck(const std::string& attemptId, const std::string& entry);
    // Tries at once and waits until nothing waits to be stored, or wait has passed; true when
    // everything is stored.
    bool Flush(std::chrono::milliseconds wait);
    // Attempts kept in memory because their store did not take them yet.
    std::size_t Waiting();

    // The time between two tries of a store that failed (tests shorten it).
    void SetRetryDelay(std::chrono::milliseconds delay) { m_retryMs.store(delay.count()); }

    // The writer of this station's port rows, or null when they are not kept.
    CLineReport* Report() { return m_report.get(); }

private:
    struct tagPending {
        AttemptRecord attempt;
        std::string url, programDir;
        bool told = false;
        bool labelCheck = false; // only the attempt's label check, stored after the attempt
    };
    // The attempts added lately, for their label checks: the store and the check so far.
    struct tagRecent {
        std::string url, programDir, mac, port, labelCheck;
    };
    void Loop();
    // Stores what waits; on the writer's thread.
    void StoreWaiting();

    std::string m_station;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<tagPending> m_pending;
    std::map<std::string, tagRecent> m_recent;
    std::deque<std::string> m_recentOrder;
    std::string m_operator;
    CTeller m_tell;
    bool m_quit = false;
    bool m_tryNow = false;
    bool m_busy = false;
    std::atomic<std::int64_t> m_retryMs{1000};                      // read by the writer's thread
    std::map<std::string, std::unique_ptr<IIdentityPool>> m_stores; // writer's thread only
    std::thread m_thread;
    std::unique_ptr<CLineReport> m_report;
};

// One job's attempt: passes every event on to the face's listener, adding the attempt ID to the
// board's end, and gives the attempt to the writer when the board (one that answered) has ended.
class CAttemptRecorder : public IBurnListener {
public:
    CAttemptRecorder(CAttemptTrace& trace, IBurnListener* outer, const BurnConfig& config,
                     const CSerialComm& comm);

    // What the job knows of its board, as it learns it.
    void SetStore(const std::string& url);
    void SetUnit(const std::string& lot, std::int64_t unit);
    void SetPort(const std::string& port);
    void SetItems(const std::vector<tagItemValue>& items);
    void SetCommand(const std::string& command);
    // The board's identity once the entries are read: the port's row now waits for its board.
    void SetIdentity(const std::string& mac, const std::string& id);

    void BoardStarted() override;
    void Progress(BurnStage stage, int percent) override;
    void BoardBurnt(const tagBoardBurnt& board) override;
    void BoardFailed(const tagBoardFailed& failure) override;
    void RunFinished(int good, int failed, int exitStatus) override;

private:
    // Closes the running stage's time and hands the attempt over; under m_mutex.
    void Finish(const std::string& mac, const std::string& id);
    // Changes the port's row for the line's page when it is kept; under m_mutex.
    void Report(const std::function<void(PortStatus&)>& change);

    CAttemptTrace& m_trace;
    IBurnListener* m_outer;
    const BurnConfig& m_config;
    const CSerialComm& m_comm;
    std::mutex m_mutex;
    bool m_started = false;
    AttemptRecord m_attempt;
    std::string m_url;
    int m_stage = 0;
    int m_percent = -1; // as last reported
    std::chrono::steady_clock::time_point m_stageStart, m_boardStart;
};

// One step of a label's check as AttemptRecord::labelCheck keeps it (UTF-8 texts): result "matched" or
// "mismatch" with the scanned text and the board's MAC and ID, or "skipped" with the operator's reason.
std::string LabelCheckEntry(const std::string& result, const std::string& scan, const std::string& mac,
                            const std::string& id, const std::string& reason = {});

// The shift's figures for a station's faces: its attempts in the store over the last kShiftHours.
constexpr int kShiftHours = 8;
struct tagShiftCounts {
    int good = 0, failed = 0; // boards
    double firstPassYield = 0;
};
// Nothing when the store cannot be read.
std::optional<tagShiftCounts> ReadShiftCounts(IIdentityPool& store, const std::string& station);
// "Shift: N good, N failed, first-pass yield N.N %" in the current language.
std::string ShiftCountsText(const tagShiftCounts& counts);
// Where the attempts of a face's boards go: the lot's pool when a lot is named (url empty: the
// default pool), otherwise the trace file in the program folder.
std::string TraceStoreUrl(const BurnConfig& config);
