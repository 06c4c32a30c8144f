/*
 * Turns each board's burn events into one attempt record and stores it away from the caller's
 * thread. A CAttemptRecorder gathers stage times, hashes and the outcome under its own mutex, then
 * hands a copy to CAttemptTrace::Add, which queues it in m_pending and wakes the writer thread.
 * That thread (Loop) takes queued entries one at a time in StoreWaiting and opens one store per
 * URL and program folder. An entry stays at the head of the queue until its store accepts it, so
 * later entries wait behind a failing one. Label checks reach the same queue through
 * NoteLabelCheck, behind the attempt they belong to.
 */
#include "AttemptTrace.h"

#include "AttemptReport.h"
#include "BurnConfig.h"
#include "SerialComm.h"
#include "StrUtil.h"
#include "TextTables.h"
#include "Version.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QString>
#include <QSysInfo>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

// The writer that Current returns. The constructor sets it last, and the destructor clears it only
// if it still points at that object, so destroying an earlier writer never unsets a later one.
std::atomic<CAttemptTrace*> g_trace{nullptr};

const BurnStage kStages[] = {BurnStage::Download, BurnStage::Layout, BurnStage::Block, BurnStage::Items,
                             BurnStage::Verify};

} // namespace

std::string NewAttemptId() {
    // Milliseconds first; within one millisecond a count keeps this process's IDs in order.
    static std::mutex mutex;
    // Shared by every caller in the process and touched only under mutex.
    static std::uint64_t lastMs = 0;
    static unsigned count = 0;
    std::uint64_t ms = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    unsigned seq;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A clock that has not moved, or has stepped back, keeps the last millisecond and takes
        // the next count, so IDs keep rising. For example, two calls in millisecond 1000 get
        // counts 0 and 1.
        if (ms <= lastMs) {
            ms = lastMs;
            ++count;
            if (count > 0xFFF) { // a whole millisecond's count used: borrow the next one
                // After 4096 IDs in one millisecond (counts 0 to 4095), the next ID moves to the
                // following millisecond with count 0. lastMs then runs ahead of the clock, and
                // later calls continue from it until the clock catches up.
                ++ms;
                count = 0;
            }
        } else {
            count = 0;
        }
        lastMs = ms;
        seq = count;
    }
    // The random bits make IDs from different processes or stations in the same millisecond
    // differ; only the count orders IDs within this process.
    const std::uint64_t random = QRandomGenerator::system()->generate64();
    // The high 64 bits are 48 bits of milliseconds, then the version digit 7, then the 12-bit
    // count. For example, seq 5 makes the low 16 bits 0x7005.
    const std::uint64_t high = (ms << 16) | 0x7000u | seq;
    // The low 64 bits are 62 random bits under the top two bits 10, the standard UUID variant.
    const std::uint64_t low = (random & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    // Groups of 8, 4, 4, 4 and 12 hex digits; the first three come from high and the last two from
    // low, giving the usual 36-character form.
    return tv::Format("%08llx-%04llx-%04llx-%04llx-%012llx", (unsigned long long)(high >> 32),
                      (unsigned long long)((high >> 16) & 0xFFFF), (unsigned long long)(high & 0xFFFF),
                      (unsigned long long)(low >> 48), (unsigned long long)(low & 0xFFFFFFFFFFFFull));
}

std::string AttemptTime(std::chrono::system_clock::time_point when) {
    // Milliseconds are split into whole seconds for gmtime_r and a 0 to 999 remainder for the
    // fraction. For example, 1500 ms after the epoch gives 1970-01-01T00:00:01.500Z.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = std::time_t(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms % 1000));
    return text;
}

std::string Sha256Hex(const void* data, std::size_t size) {
    return QCryptographicHash::hash(QByteArrayView(static_cast<const char*>(data), qsizetype(size)),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Keys are written in a fixed order, so the same settings always give the same text and therefore
// the same configSha256 in Finish. Adding, removing or reordering a key changes every later hash.
std::string EffectiveConfigText(const BurnConfig& config) {
    std::string text;
    auto key = [&](const char* name, const std::string& value) {
        text += std::string(name) + "=" + value + "\n";
    };
    key("IsCA", std::to_string(config.m_nIsCA));
    key("BoardType", std::to_string(config.m_nBoardType));
    key("MacBurnFlashType", std::to_string(config.m_nMacBurnFlashType));
    key("MacBurnAddress", std::to_string(config.m_dwMacBurnAddress));
    key("AppLanguage", std::to_string(config.m_nAppLanguage));
    key("VerifyAfterWrite", std::to_string(config.m_nVerifyAfterWrite));
    key("ExtraInfo", config.m_strExtraInfoText);
    key("CfgName", config.m_strCfgNameText);
    key("Pool", config.m_strPoolUrl);
    key("Lot", config.m_strLot);
    return text;
}

std::string JsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += tv::Format("\\u%04x", unsigned(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string ItemsJson(const std::vector<tagItemValue>& items) {
    std::string out = "[";
    for (const tagItemValue& item : items) {
        // A size above 1 means an element was already written after the opening bracket. An item
        // with an offset is keyed by that number, otherwise by its name, as in
        // [{"offset":16,"value":"ab"},{"name":"SN","value":"7"}]; no items give [].
        if (out.size() > 1)
            out += ",";
        out += item.offset ? "{\"offset\":" + std::to_string(*item.offset)
                           : "{\"name\":" + JsonQuoted(tv::LocalToUtf8(item.name));
        out += ",\"value\":" + JsonQuoted(tv::LocalToUtf8(item.value)) + "}";
    }
    return out + "]";
}

CAttemptTrace::CAttemptTrace(tagSettings settings)
    : m_station(settings.station.empty() ? QSysInfo::machineHostName().toLocal8Bit().toStdString()
                                         : settings.station),
      m_operator(settings.operatorName) {
    // The report is made before the thread starts, and the thread before the pointer is published,
    // so anything found through Current already has both.
    if (settings.reportPorts)
        m_report = std::make_unique<CLineReport>(m_station);
    m_thread = std::thread([this] { Loop(); });
    g_trace.store(this);
}

CAttemptTrace::~CAttemptTrace() {
    // Order matters here. Unpublishing first stops new recorders from finding this writer; Flush
    // then gives the thread up to five seconds to empty the queue. Only after that is m_quit set
    // and the thread joined, so an entry being stored is not cut off.
    CAttemptTrace* self = this;
    g_trace.compare_exchange_strong(self, nullptr);
    Flush(std::chrono::milliseconds(5000));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
    // Nothing is dropped without a word: each attempt that is still waiting is told whole.
    for (const tagPending& p : m_pending) {
        const AttemptRecord& a = p.attempt;
        // Each left entry is told with its store URL and its main fields joined by spaces. A
        // label-check entry sets only its ID, MAC, port and check, so its other fields print
        // empty.
        m_tell(tv::FormatRuntime(Txt(strTraceLost), p.url.c_str(),
                                 (a.attemptId + " " + a.startedAt + " " + a.station + " " + a.port + " " +
                                  a.mac + " " + a.id + " " + a.outcome)
                                     .c_str()));
    }
}

CAttemptTrace* CAttemptTrace::Current() {
    return g_trace.load();
}

std::string CAttemptTrace::Operator() {
    // Copied under the lock, because SetOperator may change it while Finish reads it from a
    // recorder.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_operator;
}

void CAttemptTrace::SetOperator(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_operator = name;
}

void CAttemptTrace::SetTeller(std::function<void(const std::string&)> tell) {
    // The report is given tell before it is moved into m_tell, so both get the same function.
    if (m_report)
        m_report->SetTeller(tell);
    m_tell.Set(std::move(tell));
}

void CAttemptTrace::Add(AttemptRecord attempt, const std::string& url, const std::string& programDir) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A label check comes within a few boards; older attempts are forgotten.
        constexpr std::size_t kRecent = 64;
        // Lets NoteLabelCheck find the attempt's store, MAC and port later. The entry is keyed by
        // attempt ID and starts with an empty check.
        m_recent[attempt.attemptId] = {url, programDir, attempt.mac, attempt.port, {}};
        m_recentOrder.push_back(attempt.attemptId);
        // Only the 64 most recent IDs are kept. The 65th Add drops the oldest from both the order
        // list and the map, and NoteLabelCheck for that ID then returns false.
        if (m_recentOrder.size() > kRecent) {
            m_recent.erase(m_recentOrder.front());
            m_recentOrder.pop_front();
        }
        // The attempt joins the queue behind everything already waiting, so attempts are stored in
        // the order they were added. m_tryNow cuts Loop's retry wait short.
        m_pending.push_back({std::move(attempt), url, programDir, false});
        m_tryNow = true;
    }
    m_cv.notify_all();
}

bool CAttemptTrace::NoteLabelCheck(const std::string& attemptId, const std::string& entry) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_recent.find(attemptId);
        if (attemptId.empty() || it == m_recent.end())
            return false;
        tagRecent& r = it->second;
        // The check grows as one JSON array. The first entry E1 gives [E1]; the next drops the
        // closing bracket and gives [E1,E2].
        r.labelCheck = r.labelCheck.empty()
                           ? "[" + entry + "]"
                           : r.labelCheck.substr(0, r.labelCheck.size() - 1) + "," + entry + "]";
        // Stored as its own step after the attempt: the attempt may be on its way to the store now.
        AttemptRecord note;
        note.attemptId = attemptId;
        note.mac = r.mac;
        note.port = r.port;
        note.labelCheck = r.labelCheck;
        // The note carries the whole check so far, not just this entry, and queues behind the
        // attempt. SetLabelCheck therefore reaches the store after AddAttempt for the same ID.
        m_pending.push_back({std::move(note), r.url, r.programDir, false, true});
        m_tryNow = true;
    }
    m_cv.notify_all();
    return true;
}

bool CAttemptTrace::Flush(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_tryNow = true;
    m_cv.notify_all();
    // The wait ends when the queue is empty and the writer is idle; Loop's notify after each pass
    // is what wakes it. The result reflects only the queue, so a timeout with entries left returns
    // false.
    m_cv.wait_for(lock, wait, [this] { return m_pending.empty() && !m_busy; });
    return m_pending.empty();
}

std::size_t CAttemptTrace::Waiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

void CAttemptTrace::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Between passes the thread sleeps up to m_retryMs (1000 ms unless changed), so a failed
        // entry is retried after that delay even with no new Add. Add, NoteLabelCheck and Flush
        // end the sleep early through m_tryNow.
        m_cv.wait_for(lock, std::chrono::milliseconds(m_retryMs.load()),
                      [this] { return m_quit || m_tryNow; });
        if (m_quit)
            break;
        m_tryNow = false;
        if (m_pending.empty())
            continue;
        m_busy = true;
        // The lock is released while storing, so Add and the recorders never wait on a slow store.
        // m_busy tells Flush that a pass is under way.
        lock.unlock();
        StoreWaiting();
        lock.lock();
        m_busy = false;
        m_cv.notify_all();
    }
    lock.unlock();
    m_stores.clear(); // the connections belong to this thread
}

void CAttemptTrace::StoreWaiting() {
    for (;;) {
        tagPending p;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending.empty())
                return;
            // The head is copied, not popped. It leaves the queue only once its store accepts it,
            // so a failure keeps it, and everything behind it, for the next pass.
            p = m_pending.front();
        }
        // One connection per pair of URL and program folder; the same URL under two program
        // folders gets two stores.
        const std::string key = p.url + "\n" + p.programDir;
        std::unique_ptr<IIdentityPool>& store = m_stores[key];
        PoolResult result;
        if (!store) {
            // The local trace file is made on its first attempt; a pool must already be there.
            const bool local = p.url.size() >= std::char_traits<char>::length(kTraceFileName) &&
                               p.url.ends_with(kTraceFileName);
            store = OpenIdentityPool(p.url, p.programDir, local, result);
        }
        // A label-check entry only updates the attempt's check text; any other entry adds the
        // whole attempt.
        if (store)
            result = p.labelCheck ? store->SetLabelCheck(p.attempt.attemptId, p.attempt.labelCheck)
                                  : store->AddAttempt(p.attempt);
        // A check whose attempt is not in the store (it could not be stored) is not tried again.
        if (store && (result.Ok() || (p.labelCheck && result.code == PoolCode::Refused))) {
            // On success the head is popped, and the next entry is taken at once in the same pass.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.pop_front();
            continue;
        }
        store.reset(); // a new connection on the next try
        // Kept, and tried again after a while; the operator hears of it once per attempt.
        bool tell = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The head is still p, since only this thread pops. Once told is set, later failures
            // of the same entry stay silent.
            if (!m_pending.empty() && !m_pending.front().told) {
                m_pending.front().told = true;
                tell = true;
            }
        }
        if (tell)
            m_tell(tv::FormatRuntime(Txt(strTraceFailed), p.attempt.mac.c_str(), p.attempt.port.c_str(),
                                     p.url.c_str(), result.message.c_str()));
        // The pass ends at the first failure. Loop's timed wait supplies the delay before the head
        // is tried again on a new connection.
        return;
    }
}

CAttemptRecorder::CAttemptRecorder(CAttemptTrace& trace, IBurnListener* outer, const BurnConfig& config,
                                   const CSerialComm& comm)
    : m_trace(trace), m_outer(outer), m_config(config), m_comm(comm) {
    // Until SetStore is called, attempts go to the trace file in the module directory.
    m_url = "sqlite:" + config.PathInModuleDir(kTraceFileName);
}

void CAttemptRecorder::SetStore(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_url = url;
}

void CAttemptRecorder::SetUnit(const std::string& lot, std::int64_t unit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every setter takes m_mutex, as the event methods do, because they all fill the same
    // m_attempt.
    m_attempt.lot = lot;
    m_attempt.unit = unit;
}

void CAttemptRecorder::SetPort(const std::string& port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attempt.port = port;
}

void CAttemptRecorder::SetItems(const std::vector<tagItemValue>& items) {
    // The JSON is built before the lock is taken, so the lock covers only the assignment.
    const std::string json = ItemsJson(items);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attempt.items = json;
}

void CAttemptRecorder::SetCommand(const std::string& command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attempt.command = command;
}

void CAttemptRecorder::SetIdentity(const std::string& mac, const std::string& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The MAC and ID go only to the port row; m_attempt gets the board's identity later, in
    // Finish.
    Report([&](PortStatus& p) {
        p.state = "waiting";
        p.percent = 0;
        p.lot = m_attempt.lot;
        p.unit = m_attempt.unit;
        p.mac = mac;
        p.id = id;
    });
}

void CAttemptRecorder::Report(const std::function<void(PortStatus&)>& change) {
    // Callers hold m_mutex. Nothing is reported before SetPort gives a port, or when the writer
    // keeps no port rows.
    if (CLineReport* report = m_trace.Report(); report && !m_attempt.port.empty())
        report->Update(m_url, m_config.m_strModuleDir, m_attempt.port, change);
}

void CAttemptRecorder::BoardStarted() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each start takes a new ID, start time and stage timing. Fields filled by the setters
        // carry over from board to board.
        m_percent = 0;
        Report([](PortStatus& p) {
            p.state = "downloading";
            p.percent = 0;
        });
        m_started = true;
        m_attempt.attemptId = NewAttemptId();
        m_attempt.startedAt = AttemptTime(std::chrono::system_clock::now());
        m_boardStart = m_stageStart = std::chrono::steady_clock::now();
        m_stage = 0;
        m_attempt.stage = StageName(BurnStage::Download);
        // The boot program as it goes out now: the built-in images or the boot file just read.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // Both of m_comm's segments are hashed in order, skipping any without data; with none, the
        // result is the hash of empty input.
        for (int i = 0; i < 2; ++i)
            if (const tagBootSegment& s = m_comm.Segment(i); s.pData)
                hash.addData(QByteArrayView(reinterpret_cast<const char*>(s.pData), qsizetype(s.dwLength)));
        m_attempt.bootSha256 = hash.result().toHex().toStdString();
    }
    // The outer listener is called after the lock is released, so its handling never holds this
    // recorder's mutex.
    if (m_outer)
        m_outer->BoardStarted();
}

void CAttemptRecorder::Progress(BurnStage stage, int percent) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int index = int(stage);
        if (m_started && index != m_stage) {
            const auto now = std::chrono::steady_clock::now();
            // The stage's numeric value indexes stageSeconds, and time is added only on a change.
            // For example, if a board moves to Verify 3 s after its stage clock started, those 3 s
            // go to the old stage's slot and Verify's clock starts then.
            m_attempt.stageSeconds[m_stage] += std::chrono::duration<double>(now - m_stageStart).count();
            m_stageStart = now;
            m_stage = index;
            m_attempt.stage = StageName(stage);
        }
        // Only a Verify report at 100 % marks the attempt verified.
        if (stage == BurnStage::Verify && percent == 100)
            m_attempt.verified = true;
        // The row changes only when the percent moves. Right after BoardStarted, a 0 % report is
        // skipped because m_percent is already 0.
        if (m_started && percent != m_percent) {
            m_percent = percent;
            const char* state = stage == BurnStage::Download ? "downloading"
                                : stage == BurnStage::Verify ? "verifying"
                                                             : "writing";
            Report([&](PortStatus& p) {
                p.state = state;
                p.percent = percent;
            });
        }
    }
    if (m_outer)
        m_outer->Progress(stage, percent);
}

void CAttemptRecorder::Finish(const std::string& mac, const std::string& id) {
    const auto now = std::chrono::steady_clock::now();
    // Called only while m_started, with m_mutex held. seconds spans BoardStarted to now on the
    // steady clock, and the config hash is taken at the board's end.
    m_attempt.stageSeconds[m_stage] += std::chrono::duration<double>(now - m_stageStart).count();
    m_attempt.seconds = std::chrono::duration<double>(now - m_boardStart).count();
    m_attempt.endedAt = AttemptTime(std::chrono::system_clock::now());
    m_attempt.station = m_trace.Station();
    m_attempt.operatorName = m_trace.Operator();
    m_attempt.mac = mac;
    m_attempt.id = id;
    const std::string config = EffectiveConfigText(m_config);
    m_attempt.configSha256 = Sha256Hex(config.data(), config.size());
    m_attempt.version = kProgramVersion;
    // Add takes its record by value, so m_attempt is copied and the recorder keeps its fields.
    m_trace.Add(m_attempt, m_url, m_config.m_strModuleDir);
    m_started = false; // one attempt per board, whatever else arrives
}

void CAttemptRecorder::BoardBurnt(const tagBoardBurnt& board) {
    // The listener gets a copy carrying the attempt ID when a board had started, so later label
    // checks can name this attempt; otherwise the copy is passed on as given.
    tagBoardBurnt copy = board;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Report([&](PortStatus& p) {
            p.state = "done";
            p.percent = 100;
            p.mac = board.mac;
            p.id = board.id;
            ++p.good;
            p.failedInRow = 0;
        });
        if (m_started) {
            copy.attemptId = m_attempt.attemptId;
            m_attempt.outcome = "burnt";
            // The items and command are replaced by what the board got in this event.
            m_attempt.items = ItemsJson(board.items);
            m_attempt.command.clear();
            Finish(board.mac, board.id);
        }
    }
    if (m_outer)
        m_outer->BoardBurnt(copy);
}

void CAttemptRecorder::BoardFailed(const tagBoardFailed& failure) {
    tagBoardFailed copy = failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A stopped job is no failed board: the port stops.
        Report([&](PortStatus& p) {
            p.percent = 0;
            if (failure.reason == FailReason::Stopped) {
                p.state = "stopped";
                return;
            }
            p.state = "failed";
            ++p.failed;
            ++p.failedInRow;
            p.lastReason = ReasonName(failure.reason);
            p.lastMessage = tv::LocalToUtf8(failure.message);
            p.lastFailureAt = AttemptTime(std::chrono::system_clock::now());
        });
        if (m_started) {
            copy.attemptId = m_attempt.attemptId;
            // A Stopped reason still finishes an attempt when a board had started, even though the
            // port row shows stopped.
            m_attempt.outcome = ReasonName(failure.reason);
            m_attempt.message = failure.message;
            m_attempt.messageId = failure.messageId;
            // Builds a JSON array of strings: args a and b give ["a","b"], and none give [].
            std::string args = "[";
            for (const std::string& arg : failure.messageArgs)
                args += (args.size() > 1 ? "," : "") + JsonQuoted(tv::LocalToUtf8(arg));
            m_attempt.messageArgs = args + "]";
            Finish(failure.mac, failure.id);
        }
    }
    if (m_outer)
        m_outer->BoardFailed(copy);
}

void CAttemptRecorder::RunFinished(int good, int failed, int exitStatus) {
    // Passed straight through; the recorder keeps nothing of a run's totals.
    if (m_outer)
        m_outer->RunFinished(good, failed, exitStatus);
}

std::string LabelCheckEntry(const std::string& result, const std::string& scan, const std::string& mac,
                            const std::string& id, const std::string& reason) {
    std::string json = "{\"result\":" + JsonQuoted(result);
    // A skipped result keeps the reason and drops scan; any other result keeps scan and drops
    // reason, as in {"result":"matched","scan":"X","mac":"M","id":"I"}.
    if (result == "skipped")
        json += ",\"reason\":" + JsonQuoted(reason);
    else
        json += ",\"scan\":" + JsonQuoted(scan);
    return json + ",\"mac\":" + JsonQuoted(mac) + ",\"id\":" + JsonQuoted(id) + "}";
}

std::optional<tagShiftCounts> ReadShiftCounts(IIdentityPool& store, const std::string& station) {
    AttemptFilter filter;
    filter.station = station;
    // The window is the last kShiftHours hours before now, written in the same text form
    // AttemptTime gives every record.
    filter.since = AttemptTime(std::chrono::system_clock::now() - std::chrono::hours(kShiftHours));
    std::vector<AttemptRecord> attempts;
    // A read error gives no counts rather than zeros, so a caller can tell an unreadable store
    // from an empty shift.
    if (!store.Attempts(filter, attempts).Ok())
        return std::nullopt;
    const AttemptReport report = ComputeReport(attempts);
    return tagShiftCounts{report.good, report.failed, report.firstPassYield};
}

std::string ShiftCountsText(const tagShiftCounts& counts) {
    // The yield is a fraction, so 0.875 prints as 87.5 %.
    return tv::FormatRuntime(Txt(strShiftCounts), counts.good, counts.failed,
                             tv::Format("%.1f %%", counts.firstPassYield * 100).c_str());
}

std::string TraceStoreUrl(const BurnConfig& config) {
    if (!config.m_strLot.empty())
        return config.m_strPoolUrl.empty() ? std::string(kDefaultPoolUrl) : config.m_strPoolUrl;
    // The same local file that a new recorder's m_url names.
    return "sqlite:" + config.PathInModuleDir(kTraceFileName);
}
