/*
 * Turns burn events into JSON lines: each public method builds its fields as ready-made JSON text
 * with Field and JsonString, and Line wraps them with the event name, the wall-clock time and the
 * port before writing and flushing. Texts come in as local 8-bit and go out as UTF-8, with any
 * byte that is not part of a valid sequence replaced. Each CJsonLines made from another shares its
 * tagStream. Its mutex keeps lines from several threads whole, and its lost flag is raised, and
 * reported on standard error, once for the whole run.
 */
#include "JsonLines.h"

#include "CliRun.h"
#include "StrUtil.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

// The length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    // The lead byte sets both the length and the smallest code point that length may carry. 0xC0
    // and 0xC1 are left out because they could only start overlong two-byte forms, and leads above
    // 0xF4 would go past U+10FFFF.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned min;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string counts as invalid rather than reading past it.
    if (i + n > s.size())
        return 0;
    // The mask keeps the lead's payload bits: for n = 3 it is 0xFF >> 4 = 0x0F. For E2 82 AC the
    // code grows 0x2, 0x82, 0x20AC, which is at least 0x800, so 3 is returned. E0 80 80 decodes to
    // 0, below 0x800, and is refused as overlong.
    unsigned code = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b & 0x3F);
    }
    // Code points in the surrogate range are refused too, since they are not valid in UTF-8.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

// Wall clock, not steady clock: the value becomes the calendar time shown in every line.
std::int64_t NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Field(const char* key, const std::string& jsonValue) {
    return std::string(",\"") + key + "\":" + jsonValue;
}

// With a point whatever the locale (the Qt application takes the environment's).
std::string Seconds(double seconds) {
    // std::to_chars ignores the locale, so 1.23456 always becomes "1.235" with three decimals.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    return std::string(text, result.ptr);
}

// The board's attempt in the trace, after the event's other fields; nothing without one.
std::string AttemptField(const std::string& attemptId) {
    return attemptId.empty() ? std::string() : Field("attempt_id", "\"" + attemptId + "\"");
}

} // namespace

std::string JsonString(const std::string& local) {
    const std::string s = tv::LocalToUtf8(local);
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s, i);
        // Only the one bad byte is skipped and replaced by the three bytes of U+FFFD, so a valid
        // sequence right after it is still kept.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        const char c = s[i];
        // A quote or backslash is a single ASCII byte, so n is 1 and only that byte is escaped.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (n == 1 && static_cast<unsigned char>(c) < 0x20) {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += tv::Format("\\u%04x", unsigned(c));
            }
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    return out + "\"";
}

// Whole seconds go to gmtime_r and the remainder becomes the fraction: 1500 ms gives
// 1970-01-01T00:00:01.500Z.
std::string JsonTime(std::int64_t unixMilliseconds) {
    const std::time_t seconds = std::time_t(unixMilliseconds / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return tv::Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                      utc.tm_hour, utc.tm_min, utc.tm_sec, int(unixMilliseconds % 1000));
}

CJsonLines::CJsonLines(std::FILE* out, const std::string& port)
    : m_stream(std::make_shared<tagStream>()), m_out(out), m_port(port) {}

// A port's writer shares the run's stream state and FILE but carries its own port name in every
// line.
CJsonLines::CJsonLines(const CJsonLines& run, const std::string& port)
    : m_stream(run.m_stream), m_out(run.m_out), m_port(port) {}

void CJsonLines::Line(const char* event, const std::string& fields) {
    std::lock_guard<std::mutex> lock(m_stream->mutex);
    const std::string line = std::string("{\"event\":\"") + event + "\",\"time\":\"" +
                             JsonTime(NowMilliseconds()) + "\",\"port\":" + JsonString(m_port) + fields +
                             "}\n";
    // errno is cleared first so that the value read after a failure belongs to this fwrite or
    // fflush.
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), m_out) == line.size();
    if (std::fflush(m_out) == 0 && written)
        return;
    const int error = errno;
    std::clearerr(m_out); // the next line is tried afresh
    // A closed pipe (EPIPE) is never counted as lost. Once lost is set, later failures stay
    // silent, so the warning appears once per shared stream.
    if (error == EPIPE || m_stream->lost)
        return;
    m_stream->lost = true;
    std::fprintf(stderr,
                 "telvanor-cli: the JSON output cannot be written (%s); the run goes on and ends with a "
                 "failure status\n",
                 error != 0 ? std::strerror(error) : "write error");
    std::fflush(stderr);
}

bool CJsonLines::LinesLost() const {
    std::lock_guard<std::mutex> lock(m_stream->mutex);
    return m_stream->lost;
}

int CJsonLines::Finish(int good, int failed, int exitStatus) {
    RunFinished(good, failed, exitStatus);
    // The run_finished line is written first, so a failure writing it also turns a good status
    // into kExitFailed. Any other status is returned unchanged.
    return exitStatus == kExitOk && LinesLost() ? kExitFailed : exitStatus;
}

void CJsonLines::Hello(const std::string& program, const std::string& version,
                       const std::vector<std::string>& ports) {
    std::string list = "[";
    for (const std::string& port : ports)
        list += (list.size() > 1 ? "," : "") + JsonString(port);
    list += "]";
    Line("hello", Field("schema", std::to_string(kJsonSchema)) + Field("program", JsonString(program)) +
                      Field("version", JsonString(version)) + Field("ports", list));
}

void CJsonLines::Status(StatusKind kind, const std::string& text) {
    Line("status", Field("kind", JsonString(StatusKindName(kind))) + Field("text", JsonString(text)));
}

void CJsonLines::BoardStarted() {
    Line("board_started", std::string());
}

void CJsonLines::Progress(BurnStage stage, int percent) {
    Line("progress",
         Field("stage", JsonString(StageName(stage))) + Field("percent", std::to_string(percent)));
}

void CJsonLines::BoardBurnt(const tagBoardBurnt& board) {
    std::string items = "[";
    for (const tagItemValue& item : board.items) {
        if (items.size() > 1)
            items += ',';
        // An item with an offset is keyed by the number, one without by its name.
        items += item.offset ? "{\"offset\":" + std::to_string(*item.offset)
                             : "{\"name\":" + JsonString(item.name);
        items += Field("value", JsonString(item.value)) + "}";
    }
    items += "]";
    Line("board_burnt", Field("mac", JsonString(board.mac)) + Field("id", JsonString(board.id)) +
                            Field("items", items) + Field("record", JsonString(board.recordLine)) +
                            Field("seconds", Seconds(board.seconds)) + AttemptField(board.attemptId));
}

void CJsonLines::Label(const std::string& mac, const std::string& id, const std::string& status,
                       const std::string& reason, const std::string& printer) {
    Line("label", Field("mac", JsonString(mac)) + Field("id", JsonString(id)) +
                      Field("status", JsonString(status)) + Field("reason", JsonString(reason)) +
                      Field("printer", JsonString(printer)));
}

void CJsonLines::BoardFailed(const tagBoardFailed& failure) {
    Line("board_failed", Field("reason", JsonString(ReasonName(failure.reason))) +
                             Field("message", JsonString(failure.message)) +
                             Field("mac", JsonString(failure.mac)) + Field("id", JsonString(failure.id)) +
                             AttemptField(failure.attemptId));
}

void CJsonLines::RunFinished(int good, int failed, int exitStatus) {
    Line("run_finished", Field("good", std::to_string(good)) + Field("failed", std::to_string(failed)) +
                             Field("exit_status", std::to_string(exitStatus)));
}
