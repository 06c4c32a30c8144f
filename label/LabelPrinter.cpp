/*
 * Prints a label for each good board on a worker thread. CLabelListener passes every burn event on
 * and, once its outer listener has seen a good board, turns the board into tagLabelValues for
 * CLabelPrinter::Add. Add appends to m_pending under m_mutex and wakes Loop, which takes one job
 * at a time, runs PrintNow with the lock released and reports each outcome through the teller.
 * PrintNow files the values on disk first; Send then makes a PNG or PDF, or sends ZPL to a raw TCP
 * port or an lp queue. Only a printed or refused label leaves the queue folder.
 */
#include "LabelPrinter.h"

#include "BurnConfig.h"
#include "LabelImage.h"
#include "SafeFile.h"
#include "StrUtil.h"
#include "TextTables.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The object Current() returns. Only a constructor with a configured printer sets it, and only
// that object's destructor clears it; when several are built, the last one wins.
std::atomic<CLabelPrinter*> g_current{nullptr};

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, floored at 0. Once the deadline has passed, poll returns at
// once and the wait counts as timed out.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Writes to path + ".new" and then renames it over path, so a reader sees either the old file or
// the whole new one. Returns false when the open, write, close or rename fails.
bool WriteWhole(const std::string& path, const std::string& text) {
    const std::string temp = path + ".new";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok)
        return false;
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Reads a regular file of at most max bytes (1 MiB by default). On any FileFault it returns false
// and leaves text untouched.
bool ReadWhole(const std::string& path, std::string& text, std::uint64_t max = 1 << 20) {
    std::vector<std::uint8_t> bytes;
    if (ReadRegularFile(path, max, bytes) != FileFault::None)
        return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// Resolves a relative path against programDir. An empty or absolute path comes back unchanged, so
// an unset template stays empty.
std::string InFolder(const std::string& programDir, const std::string& path) {
    if (path.empty() || QDir::isAbsolutePath(QString::fromLocal8Bit(path)))
        return path;
    return programDir + "/" + path;
}

// A raw job through the system's print service: lp -d QUEUE -o raw, the ZPL on its input.
std::string SendCups(const std::string& queue, const std::string& data, std::chrono::milliseconds timeout) {
    // The timeout bounds the start and the finish separately, so a job can take up to twice that
    // long. On a time-out lp is killed and given one more second to exit. A failed exit reports
    // lp's trimmed standard error, if it wrote any.
    QProcess lp;
    lp.start("lp", {"-d", QString::fromLocal8Bit(queue), "-o", "raw"});
    if (!lp.waitForStarted(int(timeout.count())))
        return "lp could not be started: " + lp.errorString().toStdString();
    lp.write(data.data(), qint64(data.size()));
    lp.closeWriteChannel();
    if (!lp.waitForFinished(int(timeout.count()))) {
        lp.kill();
        lp.waitForFinished(1000);
        return "lp did not finish within " + std::to_string(timeout.count() / 1000) + " s";
    }
    if (lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0) {
        std::string why = lp.readAllStandardError().trimmed().toStdString();
        return "lp -d " + queue + " failed" + (why.empty() ? std::string() : ": " + why);
    }
    return std::string();
}

} // namespace

// Tries each address from getaddrinfo in turn, all under one deadline, so a slow first address
// leaves less time for the next. A non-blocking connect is awaited with POLLOUT, and its result is
// read from SO_ERROR. Returns empty from the first address that takes all the data and then
// closes. Otherwise it returns the reason left by the last address tried.
std::string SendTcp(const std::string& host, int port, const std::string& data,
                    std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
        return "the printer " + where + " is not known: " + gai_strerror(rc);
    std::string why = "no address for " + where;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // Records the reason to be returned and closes this socket; the loop then moves on to the
        // next address.
        auto fail = [&](const std::string& text) {
            why = text;
            close(fd);
        };
        // Waits for events until the deadline, restarting after a signal. Returns false on a
        // time-out or a poll error.
        auto waitFor = [&](short events) {
            pollfd p{fd, events, 0};
            int rc;
            do
                rc = poll(&p, 1, MsLeft(deadline));
            while (rc < 0 && errno == EINTR);
            return rc > 0;
        };
        const std::string late = "the printer " + where + " did not answer within " +
                                 std::to_string(timeout.count() / 1000) + " s";
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                fail("the printer " + where + " refused the connection: " + std::strerror(errno));
                continue;
            }
            if (!waitFor(POLLOUT)) {
                fail(late);
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                fail("the printer " + where + " refused the connection: " + std::strerror(err));
                continue;
            }
        }
        size_t sent = 0;
        bool broken = false;
        while (sent < data.size() && !broken) {
            // MSG_NOSIGNAL makes a closed peer report an error instead of raising SIGPIPE. A send
            // that would block or was interrupted waits for room; any other result ends this
            // address.
            const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFor(POLLOUT)) {
                    fail(late);
                    broken = true;
                }
            } else {
                fail("the printer " + where + " broke the connection: " + std::strerror(errno));
                broken = true;
            }
        }
        if (broken)
            continue;
        // A raw port closes its end once it has read ours to the end: then it has the whole label.
        shutdown(fd, SHUT_WR);
        // Waits for the printer's end of file and drops whatever it sends meanwhile. recv
        // returning 0 is the only success, and it closes the socket and frees the list before
        // returning.
        for (;;) {
            if (!waitFor(POLLIN)) {
                fail(late);
                break;
            }
            char buf[256];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0) {
                close(fd);
                freeaddrinfo(found);
                return std::string();
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                fail("the printer " + where + " broke the connection: " + std::strerror(errno));
                break;
            }
        }
    }
    freeaddrinfo(found);
    return why;
}

// Splits at the first colon, and a missing or empty rest is refused: "tcp" and "cups:" both fail.
// For tcp a port is read only when rest has exactly one colon. So "printer1:9101" gives host
// printer1 and port 9101, "printer1:" fails on its empty port, and "::1" stays whole as the host
// with port 9100.
bool ParsePrinter(const std::string& text, tagPrinterTarget& target, std::string& error) {
    target = tagPrinterTarget{};
    if (text.empty())
        return true;
    const size_t colon = text.find(':');
    const std::string kind = colon == std::string::npos ? text : text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (rest.empty()) {
        error = "the label printer '" + text + "' is not tcp:HOST[:PORT], cups:QUEUE or file:DIR";
        return false;
    }
    if (kind == "tcp") {
        target.kind = PrinterKind::Tcp;
        target.host = rest;
        const size_t last = rest.rfind(':');
        if (last != std::string::npos && rest.find(':') == last) {
            const std::string port = rest.substr(last + 1);
            char* end = nullptr;
            const long n = std::strtol(port.c_str(), &end, 10);
            if (port.empty() || *end || n < 1 || n > 65535) {
                error = "the label printer's port '" + port + "' is not a number from 1 to 65535";
                return false;
            }
            target.host = rest.substr(0, last);
            target.port = int(n);
        }
        if (target.host.empty()) {
            error = "the label printer '" + text + "' names no host";
            return false;
        }
        return true;
    }
    if (kind == "cups") {
        target.kind = PrinterKind::Cups;
        target.queue = rest;
        return true;
    }
    if (kind == "file") {
        target.kind = PrinterKind::File;
        target.dir = rest;
        return true;
    }
    error = "the label printer '" + text + "' is not tcp:HOST[:PORT], cups:QUEUE or file:DIR";
    return false;
}

// When the text parses to no printer, nothing else is checked. Otherwise the symbology, copies
// from 1 to 100 and any template are checked; the template is read relative to the program folder
// with the 1 MiB limit.
std::string LabelSettingsProblem(const BurnConfig& config) {
    tagPrinterTarget target;
    std::string error;
    if (!ParsePrinter(config.m_strLabelPrinter, target, error))
        return error;
    if (target.kind == PrinterKind::None)
        return std::string();
    if (!KnownSymbology(config.m_strLabelSymbology))
        return "[Label] Symbology '" + config.m_strLabelSymbology + "' is not code128, datamatrix or qr";
    if (config.m_nLabelCopies < 1 || config.m_nLabelCopies > 100)
        return "[Label] Copies takes a whole number from 1 to 100";
    if (!config.m_strLabelTemplate.empty()) {
        std::string text;
        const std::string path = InFolder(config.m_strModuleDir, config.m_strLabelTemplate);
        if (!ReadWhole(path, text))
            return "the label template " + path + " cannot be read";
    }
    return std::string();
}

// Keeps its own copies of the settings. Copies below 1 become 1, and a file: folder is resolved
// against the program folder. The worker thread starts even when no printer is configured.
CLabelPrinter::CLabelPrinter(const BurnConfig& config)
    : m_programDir(config.m_strModuleDir), m_printerText(config.m_strLabelPrinter),
      m_templatePath(InFolder(config.m_strModuleDir, config.m_strLabelTemplate)),
      m_symbology(config.m_strLabelSymbology), m_copies(std::max(1, config.m_nLabelCopies)) {
    std::string error;
    // The error is dropped here; LabelSettingsProblem runs the same parse on the same setting.
    ParsePrinter(m_printerText, m_target, error);
    m_preview = config.m_nLabelPreview != 0;
    if (m_target.kind == PrinterKind::File)
        m_target.dir = InFolder(m_programDir, m_target.dir);
    if (m_target.kind != PrinterKind::None) {
        QDir().mkpath(QString::fromLocal8Bit(m_programDir + "/" + kLabelFolder));
        QDir().mkpath(QString::fromLocal8Bit(m_programDir + "/" + kLabelQueueFolder));
        g_current.store(this);
    }
    m_thread = std::thread([this] { Loop(); });
}

// Unpublished first, so Current() stops handing it out. Flush allows 6 s for the waiting jobs and
// the one in flight. Whatever still waits then goes to the queue folder before the thread stops.
CLabelPrinter::~CLabelPrinter() {
    if (g_current.load() == this)
        g_current.store(nullptr);
    Flush(kLabelTimeout + std::chrono::seconds(1));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        // What was not tried stays queued on disk for a reprint.
        for (const tagLabelValues& values : m_pending)
            WriteWhole(PathIn(kLabelQueueFolder, values.mac), ValuesText(values));
        m_pending.clear();
    }
    m_cv.notify_all();
    // join also waits for a job still in flight; Loop then sees m_quit and returns.
    m_thread.join();
}

CLabelPrinter* CLabelPrinter::Current() {
    return g_current.load();
}

void CLabelPrinter::SetTeller(std::function<void(const tagLabelOutcome&)> tell) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tell = std::move(tell);
}

void CLabelPrinter::SetPreview(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_preview = on;
}

// The file is named by MacPlain(mac), so one MAC written in different forms maps to one file, and
// a later label replaces the earlier one.
std::string CLabelPrinter::PathIn(const char* folder, const std::string& mac) const {
    return m_programDir + "/" + folder + "/" + MacPlain(mac) + ".label";
}

// Decrements m_checks but never below zero. compare_exchange_weak reloads n when another thread
// changed it, and at 0 the loop stops, so a surplus call does nothing.
void CLabelPrinter::ResolveCheck() {
    int n = m_checks.load();
    while (n > 0 && !m_checks.compare_exchange_weak(n, n - 1)) {
    }
}

void CLabelPrinter::Add(const tagLabelValues& values) {
    if (m_confirm.load())
        ++m_checks; // before the job's end is reported: its successor cannot write before this
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(values);
    }
    m_cv.notify_all();
}

// m_busy is needed because Loop pops a job before printing it; without it, an empty m_pending
// would return while a label is still being sent. Loop notifies after each job, so the predicate
// is checked again.
bool CLabelPrinter::Flush(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, wait, [this] { return m_pending.empty() && !m_busy; });
}

// Holds m_mutex except while PrintNow runs, so Add, Flush and SetPreview never wait on the
// printer. The teller runs with m_mutex held, so it must not call members that lock it. m_busy
// clears only after the teller returns.
void CLabelPrinter::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_quit || !m_pending.empty(); });
        if (m_quit)
            return;
        const tagLabelValues values = m_pending.front();
        m_pending.pop_front();
        m_busy = true;
        lock.unlock();
        const tagLabelOutcome outcome = PrintNow(values);
        if (!outcome.printed && m_confirm.load())
            ResolveCheck(); // no sticker to scan
        lock.lock();
        if (m_tell)
            m_tell(outcome);
        m_busy = false;
        m_cv.notify_all();
    }
}

// A printed label and a refused one leave the queue folder; any other failure keeps the queue file
// for a reprint. Send marks a refusal with the "refused: " prefix, and the 9 characters of that
// prefix are cut from the reason.
tagLabelOutcome CLabelPrinter::PrintNow(const tagLabelValues& values) {
    tagLabelOutcome out;
    out.mac = values.mac;
    out.id = values.id;
    out.attemptId = values.attemptId;
    out.port = values.port;
    out.printer = m_printerText;
    const std::string queued = PathIn(kLabelQueueFolder, values.mac);
    // Kept before the printer is tried: a label is never lost to a crash meanwhile.
    WriteWhole(PathIn(kLabelFolder, values.mac), ValuesText(values));
    WriteWhole(queued, ValuesText(values));
    const std::string why = Send(values, out.picture);
    if (why.empty()) {
        out.printed = true;
        std::remove(queued.c_str());
    } else if (why.rfind("refused: ", 0) == 0) {
        out.refused = true;
        out.reason = why.substr(9);
        std::remove(queued.c_str());
    } else {
        out.reason = why;
    }
    return out;
}

// m_preview is read under the lock because SetPreview may change it from another thread. With
// file:, the PNG and then a PDF go to the configured folder and nothing is sent. With the preview,
// only the PNG goes to the labels folder and the label is still sent. picture is set only after
// the images were written.
std::string CLabelPrinter::Send(const tagLabelValues& values, std::string& picture) {
    bool preview;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        preview = m_preview;
    }
    const bool file = m_target.kind == PrinterKind::File;
    if (file || preview) {
        const std::string dir = file ? m_target.dir : m_programDir + "/" + kLabelFolder;
        if (!QDir().mkpath(QString::fromLocal8Bit(dir)))
            return "the folder " + dir + " cannot be made";
        const std::string base = dir + "/" + MacPlain(values.mac);
        std::string why = WriteLabelPng(values, m_symbology, base + ".png");
        if (why.empty() && file)
            why = WriteLabelPdf(values, m_symbology, base + ".pdf");
        if (!why.empty())
            return why;
        picture = base + ".png";
        if (file)
            return std::string();
    }
    // The built-in template is used when no path is set. A template file is read again for every
    // label, so an edit takes effect on the next one.
    std::string text = kDefaultLabelTemplate;
    if (!m_templatePath.empty() && !ReadWhole(m_templatePath, text))
        return "the label template " + m_templatePath + " cannot be read";
    const tagZpl zpl = FillTemplate(text, values);
    if (!zpl.error.empty())
        return "refused: " + zpl.error;
    // All copies go out as one job: with 3 copies, data holds the filled ZPL three times.
    std::string data;
    for (int i = 0; i < m_copies; ++i)
        data += zpl.zpl;
    if (m_target.kind == PrinterKind::Tcp)
        return SendTcp(m_target.host, m_target.port, data, kLabelTimeout);
    if (m_target.kind == PrinterKind::Cups)
        return SendCups(m_target.queue, data, kLabelTimeout);
    // Reached with PrinterKind::None, for example after only the preview PNG was made; the outcome
    // is then queued with this reason.
    return "no label printer";
}

// Lists *.label files by modification time, oldest first. A file that cannot be read or parsed is
// skipped without a message.
std::vector<tagLabelValues> CLabelPrinter::Queued() const {
    QDir dir(QString::fromLocal8Bit(m_programDir + "/" + kLabelQueueFolder));
    std::vector<tagLabelValues> out;
    for (const QFileInfo& info : dir.entryInfoList({"*.label"}, QDir::Files, QDir::Time | QDir::Reversed)) {
        std::string text;
        tagLabelValues values;
        if (ReadWhole(info.filePath().toLocal8Bit().toStdString(), text) && ReadValuesText(text, values))
            out.push_back(values);
    }
    return out;
}

bool CLabelPrinter::Made(const std::string& mac, tagLabelValues& values) const {
    std::string text;
    return !MacPlain(mac).empty() && ReadWhole(PathIn(kLabelFolder, mac), text) &&
           ReadValuesText(text, values);
}

// Item keys are lowercased names. An unnamed item with an offset is keyed by its hex offset, so
// offset 26 becomes "0x1A" and then "0x1a". Items with the same key keep the last value. The date
// and time use local time as %Y-%m-%d and %H:%M:%S.
tagLabelValues LabelValues(const tagBoardBurnt& board, const std::string& station, const std::string& lot,
                           std::int64_t unit) {
    tagLabelValues v;
    v.mac = board.mac;
    v.id = board.id;
    v.attemptId = board.attemptId;
    for (const tagItemValue& item : board.items) {
        std::string key = item.name;
        if (key.empty() && item.offset) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%X", unsigned(*item.offset));
            key = text;
        }
        for (char& c : key)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        v.items[key] = item.value;
    }
    v.lot = lot;
    v.unit = unit;
    v.station = station.empty() ? QSysInfo::machineHostName().toLocal8Bit().toStdString() : station;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    v.date = date;
    v.time = time;
    return v;
}

CLabelListener::CLabelListener(CLabelPrinter& printer, IBurnListener* outer, std::string station,
                               std::string lot)
    : m_printer(printer), m_outer(outer), m_station(std::move(station)), m_lot(std::move(lot)) {}

void CLabelListener::SetUnit(const std::string& lot, std::int64_t unit) {
    m_lot = lot;
    m_unit = unit;
}

void CLabelListener::BoardStarted() {
    if (m_outer)
        m_outer->BoardStarted();
}

void CLabelListener::Progress(BurnStage stage, int percent) {
    if (m_outer)
        m_outer->Progress(stage, percent);
}

// The outer listener hears of the board before the label is added. The port is whatever SetPort
// last set.
void CLabelListener::BoardBurnt(const tagBoardBurnt& board) {
    if (m_outer)
        m_outer->BoardBurnt(board);
    tagLabelValues values = LabelValues(board, m_station, m_lot, m_unit);
    values.port = m_port;
    m_printer.Add(values);
}

void CLabelListener::BoardFailed(const tagBoardFailed& failure) {
    if (m_outer)
        m_outer->BoardFailed(failure);
}

void CLabelListener::RunFinished(int good, int failed, int exitStatus) {
    if (m_outer)
        m_outer->RunFinished(good, failed, exitStatus);
}

// A printed outcome names the printer; a refused or queued one gives the reason instead.
std::string LabelOutcomeText(const tagLabelOutcome& o) {
    if (o.printed)
        return tv::FormatRuntime(Txt(strLabelPrinted), o.mac.c_str(), o.printer.c_str());
    return tv::FormatRuntime(Txt(o.refused ? strLabelRefused : strLabelQueued), o.mac.c_str(),
                             o.reason.c_str());
}

const char* LabelStatusName(const tagLabelOutcome& o) {
    return o.printed ? "printed" : o.refused ? "refused" : "queued";
}
