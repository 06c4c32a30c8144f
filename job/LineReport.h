// The line's view of this station: one row per port in the store where its boards' attempts go
// (the lot's pool, or TelvanorTrace.db), kept up to date from the jobs' events so that a page over
// the store (telvanor-cli serve) shows every station of a line. Jobs only change rows in memory;
// a thread of its own stores them, so a slow or failing store never holds a board up.
#pragma once

#include "Teller.h"

#include "IdentityPool.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CLineReport {
public:
    explicit CLineReport(std::string station);
    // Marks every port of this station stopped and stores that (a few seconds at most).
    ~CLineReport();
    CLineReport(const CLineReport&) = delete;
    CLineReport& operator=(const CLineReport&) = delete;

    // A port's row changes: change edits it (station and port are set); stored soon after. A row
    // first seen here starts this run's counts.
    void Update(const std::string& url, const std::string& programDir, const std::string& port,
                const std::function<void(PortStatus&)>& change);
    // Waits until every change is stored, or wait has passed; true when stored.
    bool Flush(std::chrono::milliseconds wait);
    // Where a failure to store the rows is told (once per outage); standard error when none.
    void SetTeller(std::function<void(const std::string&)> tell);

    // A running port's row is written again after this, even unchanged: its heartbeat.
    static constexpr std::chrono::milliseconds kHeartbeat{1000};

private:
    struct tagRow {
        PortStatus status;
        bool dirty = true;
        std::chrono::steady_clock::time_point written{};
    };
    struct tagStore {
        std::string url, programDir;
        std::map<std::string, tagRow> rows;  // by port
        std::unique_ptr<IIdentityPool> pool; // writer's thread only
        std::chrono::steady_clock::time_point retryAt{};
        bool told = false;
    };
    void Loop();
    // Stores what is due in every store; on the writer's thread, without the lock.
    void WriteDue();

    std::string m_station;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, tagStore> m_stores; // by url and folder
    CTeller m_tell;
    bool m_quit = false;
    bool m_dirty = false;
    bool m_busy = false;
    std::thread m_thread;
};
