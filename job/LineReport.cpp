/*
 * Keeps each port's status row in memory, one set of rows per store, and has a single writer
 * thread store them through the identity pool. Update edits a row under the mutex and marks both
 * the row and the report dirty. Loop wakes on that, or every half heartbeat, and runs WriteDue
 * without the lock; WriteDue copies the due rows, writes them per store and marks them dirty again
 * when the write fails. Flush waits on the same condition variable until no row is dirty and no
 * write is under way. The pools are opened, used and released only on the writer thread.
 */
#include "LineReport.h"

#include "AttemptTrace.h"
#include "StrUtil.h"
#include "TextTables.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

// A store whose write failed is skipped until this long after that attempt, and its rows stay
// dirty meanwhile.
constexpr std::chrono::milliseconds kRetryDelay{1000};
// Changes that come close together (a download's percent) go out as one write.
constexpr std::chrono::milliseconds kGather{100};

} // namespace

// The writer thread starts here and runs until the destructor sets m_quit.
CLineReport::CLineReport(std::string station) : m_station(std::move(station)) {
    m_thread = std::thread([this] { Loop(); });
}

// The order matters: every row is marked stopped and every retry wait is cleared, then up to three
// seconds are given to store that, and only then is the thread told to quit and joined.
CLineReport::~CLineReport() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [key, store] : m_stores)
            for (auto& [port, row] : store.rows) {
                row.status.state = "stopped";
                row.status.percent = 0;
                row.dirty = true;
            }
        m_dirty = true;
        for (auto& [key, store] : m_stores)
            store.retryAt = {}; // the last word is tried at once
    }
    m_cv.notify_all();
    Flush(std::chrono::milliseconds(3000));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void CLineReport::SetTeller(std::function<void(const std::string&)> tell) {
    m_tell.Set(std::move(tell));
}

void CLineReport::Update(const std::string& url, const std::string& programDir, const std::string& port,
                         const std::function<void(PortStatus&)>& change) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tagStore& store = m_stores[url + "\n" + programDir];
        store.url = url;
        store.programDir = programDir;
        // Only a port's first row takes the station, port and run start; later updates keep them.
        auto [it, added] = store.rows.try_emplace(port);
        tagRow& row = it->second;
        if (added) {
            row.status.station = m_station;
            row.status.port = port;
            row.status.runStartedAt = AttemptTime(std::chrono::system_clock::now());
        }
        change(row.status);
        row.dirty = true;
        m_dirty = true;
    }
    m_cv.notify_all();
}

// A write in progress counts as not stored, because m_busy keeps the predicate false until the
// writer is done.
bool CLineReport::Flush(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto clean = [this] {
        if (m_busy || m_dirty)
            return false;
        for (auto& [key, store] : m_stores)
            for (auto& [port, row] : store.rows)
                if (row.dirty)
                    return false;
        return true;
    };
    m_cv.notify_all();
    return m_cv.wait_for(lock, wait, clean);
}

void CLineReport::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Waking at least every half heartbeat lets WriteDue rewrite running rows that no change
        // has touched.
        m_cv.wait_for(lock, kHeartbeat / 2, [this] { return m_quit || m_dirty; });
        if (m_quit)
            break;
        // Cleared before the write, so an Update made during it wakes the loop again.
        m_dirty = false;
        m_busy = true;
        lock.unlock();
        WriteDue();
        lock.lock();
        m_busy = false;
        m_cv.notify_all();
        m_cv.wait_for(lock, kGather, [this] { return m_quit; });
    }
    lock.unlock();
    for (auto& [key, store] : m_stores)
        store.pool.reset(); // the connections belong to this thread
}

void CLineReport::WriteDue() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<tagStore*> stores;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [key, store] : m_stores)
            stores.push_back(&store); // map nodes stay where they are while others are added
    }
    for (tagStore* store : stores) {
        std::vector<PortStatus> due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (now < store->retryAt)
                continue;
            for (auto& [port, row] : store->rows)
                if (row.dirty || (row.status.state != "stopped" && now - row.written >= kHeartbeat)) {
                    due.push_back(row.status);
                    row.dirty = false;
                }
        }
        if (due.empty())
            continue;
        PoolResult result;
        if (!store->pool && store->url.ends_with(kTraceFileName)) {
            // The local trace file is made by the trace with the first board that answers; until
            // then the rows wait here, and a run whose boards never answer leaves no file behind.
            std::filesystem::path path = store->url.substr(std::char_traits<char>::length("sqlite:"));
            if (path.is_relative())
                path = std::filesystem::path(store->programDir) / path;
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const PortStatus& p : due)
                    store->rows[p.port].dirty = true;
                continue;
            }
        }
        if (!store->pool)
            store->pool = OpenIdentityPool(store->url, store->programDir, false, result);
        if (store->pool)
            result = store->pool->PutPorts(due);
        bool tell = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // On success the rows get their write time and the outage is over, so a later failure
            // is told again.
            if (store->pool && result.Ok()) {
                for (const PortStatus& p : due)
                    store->rows[p.port].written = now;
                store->told = false;
                continue;
            }
            // Kept and tried again later; a newer change made meanwhile is kept as it is.
            for (const PortStatus& p : due)
                store->rows[p.port].dirty = true;
            store->retryAt = now + kRetryDelay;
            tell = !store->told;
            store->told = true;
        }
        // Dropped after any failure, so the next attempt opens a fresh connection.
        store->pool.reset();
        if (tell)
            m_tell(tv::FormatRuntime(Txt(strLineReportFailed), store->url.c_str(), result.message.c_str()));
    }
}
