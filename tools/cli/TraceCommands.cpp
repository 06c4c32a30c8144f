/*
 * Implements the trace and report commands, which read recorded burn attempts from an identity
 * pool or a local trace database and print them. RunTraceCommand builds the option table (report
 * adds lot, station, a time window and CSV) and checks the options that exclude each other. It
 * converts --since and --until with StoreTime, then enters the command-line folder, opens the
 * store and fetches attempts through an AttemptFilter. trace prints each attempt as a text line or
 * a JSON object. report either prints CSV rows or computes an AttemptReport and prints it as text
 * or as one JSON object.
 */
#include "TraceCommands.h"

#include "AttemptReport.h"
#include "AttemptTrace.h"
#include "BurnConfig.h"
#include "CliFolder.h"
#include "DataFolder.h"
#include "IdentityPool.h"
#include "OptionTable.h"
#include "StrUtil.h"
#include "TextTables.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

const char kTraceUsage[] =
    "Usage: telvanor-cli trace MAC|ID [--pool URL | --trace FILE] [--dir DIR] [--json]\n"
    "       telvanor-cli report [--pool URL | --trace FILE] [--dir DIR] [--lot NAME] [--station NAME]\n"
    "           [--since TIME] [--until TIME] [--csv | --json]\n"
    "\n"
    "Every board that answered the boot loader left an attempt: in the lot's pool (--pool URL), or\n"
    "for typed entries in TelvanorTrace.db in the folder of every command (--dir; --trace FILE names\n"
    "another).\n"
    "trace prints every attempt that touched the MAC or the ID, oldest first; --json one object a line.\n"
    "report gives boards tried, good and failed, first-pass yield (boards good at their first attempt\n"
    "/ boards tried), units per hour (good boards / clock hours that had attempts), failures by\n"
    "reason and by port, and the mean and 95th percentile of each stage's time over good boards.\n"
    "--csv prints one row per attempt instead, --json one object. TIME is ISO 8601 (2026-12-12,\n"
    "2026-12-12T06:00, with Z or an offset; without one it is UTC); --until is exclusive.\n"
    "\n"
    "Exit status: 0 done; 1 the store could not be read; 2 no folder for the files; 64 a usage error.\n";

namespace {

// Indexed 0 to 4 in step with stageSeconds and AttemptReport::stages, and used as JSON keys and
// report row labels. The CSV header spells the same five names separately, so the two must keep
// the same order.
const char* const kStageNames[] = {"download", "layout", "block", "items", "verify"};

int Usage(const char* program, const std::string& why) {
    return UsageError(program, why);
}

// Converts with the local 8-bit encoding.
QString J(const std::string& s) {
    return QString::fromLocal8Bit(s.c_str());
}

} // namespace

// Tries ISO with milliseconds first, then plain ISO. Text neither form accepts returns an empty
// string, which the caller reports as a usage error.
std::string StoreTime(const std::string& text) {
    QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!t.isValid())
        return std::string();
    // A time with no zone marker is parsed as local time; it is pinned to UTC instead, so "06:00"
    // means 06:00Z.
    if (t.timeSpec() == Qt::LocalTime && text.find('Z') == std::string::npos &&
        text.find('+') == std::string::npos)
        t.setTimeZone(QTimeZone::utc());
    // Every accepted input ends up in one form, UTC with milliseconds and a Z. For example,
    // 08:00+02:00 becomes 06:00:00.000Z.
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

namespace {

// The "*" takes the precision from places, so Fixed(1.23456, 3) gives "1.235".
std::string Fixed(double v, int places) {
    return tv::Format("%.*f", places, v);
}

// An empty lot and a negative unit become JSON null. items, message_args and label_check are
// stored as JSON text and parsed back to arrays; text that is not a JSON array yields an empty
// array.
QJsonObject AttemptJson(const AttemptRecord& a) {
    QJsonObject stages;
    for (int s = 0; s < 5; ++s)
        stages.insert(kStageNames[s], a.stageSeconds[s]);
    return QJsonObject{
        {"attempt_id", J(a.attemptId)},
        {"attempt_no", a.attemptNo},
        {"started_at", J(a.startedAt)},
        {"ended_at", J(a.endedAt)},
        {"station", J(a.station)},
        {"port", J(a.port)},
        {"operator", J(a.operatorName)},
        {"lot", a.lot.empty() ? QJsonValue() : QJsonValue(J(a.lot))},
        {"unit", a.unit < 0 ? QJsonValue() : QJsonValue(qint64(a.unit))},
        {"mac", J(a.mac)},
        {"id", J(a.id)},
        {"items", QJsonDocument::fromJson(QByteArray::fromStdString(a.items)).array()},
        {"outcome", J(a.outcome)},
        {"message", J(a.message)},
        {"message_id", a.messageId},
        {"message_args", QJsonDocument::fromJson(QByteArray::fromStdString(a.messageArgs)).array()},
        {"stage", J(a.stage)},
        {"command", J(a.command)},
        {"stage_seconds", stages},
        {"seconds", a.seconds},
        {"verified", a.verified},
        {"config_sha256", J(a.configSha256)},
        {"boot_sha256", J(a.bootSha256)},
        {"version", J(a.version)},
        {"label_check", QJsonDocument::fromJson(QByteArray::fromStdString(a.labelCheck)).array()}};
}

void PrintJson(const QJsonObject& o) {
    // Compact output keeps each object on one line, one object a line.
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
}

void PrintTrace(const std::vector<AttemptRecord>& attempts, bool json) {
    for (const AttemptRecord& a : attempts) {
        if (json) {
            PrintJson(AttemptJson(a));
            continue;
        }
        // An empty ID shows as "-", and the message follows ": " only when it is non-empty.
        std::printf("%s  #%d  %s  %s  %s  %s  %s (%s)%s%s\n", a.startedAt.c_str(), a.attemptNo,
                    a.station.c_str(), a.port.c_str(), a.mac.c_str(), a.id.empty() ? "-" : a.id.c_str(),
                    a.outcome.c_str(), a.stage.c_str(), a.message.empty() ? "" : ": ", a.message.c_str());
    }
}

// The header's column order must match the row built below. The unit column is left empty when the
// unit is negative, and seconds are written with three decimals. outcome, the times, stage and the
// hashes are written without CsvField quoting.
void PrintCsv(const std::vector<AttemptRecord>& attempts) {
    std::printf(
        "attempt_id,attempt_no,started_at,ended_at,station,port,operator,lot,unit,mac,id,items,outcome,"
        "message,stage,command,download_s,layout_s,block_s,items_s,verify_s,seconds,verified,"
        "config_sha256,boot_sha256,version\n");
    for (const AttemptRecord& a : attempts) {
        std::string row = tv::CsvField(a.attemptId) + "," + std::to_string(a.attemptNo) + "," + a.startedAt +
                          "," + a.endedAt + "," + tv::CsvField(a.station) + "," + tv::CsvField(a.port) + "," +
                          tv::CsvField(a.operatorName) + "," + tv::CsvField(a.lot) + "," +
                          (a.unit < 0 ? std::string() : std::to_string(a.unit)) + "," + tv::CsvField(a.mac) +
                          "," + tv::CsvField(a.id) + "," + tv::CsvField(a.items) + "," + a.outcome + "," +
                          tv::CsvField(a.message) + "," + a.stage + "," + tv::CsvField(a.command);
        for (double s : a.stageSeconds)
            row += "," + Fixed(s, 3);
        row += "," + Fixed(a.seconds, 3) + "," + (a.verified ? "1" : "0") + "," + a.configSha256 + "," +
               a.bootSha256 + "," + tv::CsvField(a.version);
        std::printf("%s\n", row.c_str());
    }
}

QJsonObject TimeJson(const tagStageTime& t) {
    return QJsonObject{{"count", t.count}, {"mean", t.mean}, {"p95", t.p95}};
}

} // namespace

// Each port maps to its pair's first value as good and second as failed. The stages object holds
// the five named stages plus "total".
QJsonObject ReportJson(const AttemptReport& r) {
    QJsonObject byReason, byPort, stages;
    for (const auto& [reason, n] : r.byReason)
        byReason.insert(J(reason), n);
    for (const auto& [port, n] : r.byPort)
        byPort.insert(J(port), QJsonObject{{"good", n.first}, {"failed", n.second}});
    for (int s = 0; s < 5; ++s)
        stages.insert(kStageNames[s], TimeJson(r.stages[s]));
    stages.insert("total", TimeJson(r.total));
    return QJsonObject{{"attempts", r.attempts},
                       {"boards", r.boards},
                       {"good", r.good},
                       {"failed", r.failed},
                       {"first_pass", r.firstPass},
                       {"first_pass_yield", r.firstPassYield},
                       {"hours", r.hours},
                       {"units_per_hour", r.unitsPerHour},
                       {"by_reason", byReason},
                       {"by_port", byPort},
                       {"stages", stages}};
}

namespace {

void PrintReport(const AttemptReport& r, bool json) {
    if (json) {
        PrintJson(ReportJson(r));
        return;
    }
    std::printf("Boards tried %d (attempts %d): %d good, %d failed\n", r.boards, r.attempts, r.good,
                r.failed);
    std::printf("First-pass yield %s %% (%d of %d good at the first attempt)\n",
                Fixed(r.firstPassYield * 100, 1).c_str(), r.firstPass, r.boards);
    // The word "hour" takes an "s" for every count but 1.
    std::printf("Units per hour %s (over %d hour%s with attempts)\n", Fixed(r.unitsPerHour, 1).c_str(),
                r.hours, r.hours == 1 ? "" : "s");
    // Negating the counts lets an ascending sort put the largest count first, with ties ordered by
    // reason name. For example, {a: 3, b: 5} becomes (-5, b), (-3, a), so b prints first with 5.
    if (!r.byReason.empty()) {
        // Most frequent first: the Pareto.
        std::vector<std::pair<int, std::string>> order;
        for (const auto& [reason, n] : r.byReason)
            order.push_back({-n, reason});
        std::sort(order.begin(), order.end());
        std::printf("\nFailed attempts by reason:\n");
        for (const auto& [n, reason] : order)
            std::printf("  %-12s %6d\n", reason.c_str(), -n);
    }
    if (!r.byPort.empty()) {
        std::printf("\n  %-24s %6s %6s\n", "port", "good", "failed");
        for (const auto& [port, n] : r.byPort)
            std::printf("  %-24s %6d %6d\n", port.c_str(), n.first, n.second);
    }
    // The table appears only when total has samples. Any stage with no samples is skipped, and the
    // total prints as "cycle".
    if (r.total.count > 0) {
        std::printf("\n  %-12s %8s %8s   (seconds, good boards)\n", "stage", "mean", "p95");
        for (int s = 0; s < 5; ++s)
            if (r.stages[s].count > 0)
                std::printf("  %-12s %8s %8s\n", kStageNames[s], Fixed(r.stages[s].mean, 3).c_str(),
                            Fixed(r.stages[s].p95, 3).c_str());
        std::printf("  %-12s %8s %8s\n", "cycle", Fixed(r.total.mean, 3).c_str(),
                    Fixed(r.total.p95, 3).c_str());
    }
}

} // namespace

int RunTraceCommand(int argc, char** argv) {
    // One function serves both commands; argv[1] picks the mode, the extra options and the program
    // name used in usage errors.
    const bool report = std::strcmp(argv[1], "report") == 0;
    const char* program = report ? "telvanor-cli report" : "telvanor-cli trace";
    std::optional<std::string> pool, trace, dir, lot, station, since, until;
    bool json = false, csv = false;
    std::vector<std::string> positional;
    std::vector<tagOption> table = {NameOption("--pool", "URL", pool), NameOption("--trace", "FILE", trace),
                                    TextOption("--dir", "DIR", dir), SwitchOption("--json", json)};
    if (report) {
        table.push_back(NameOption("--lot", "NAME", lot));
        table.push_back(NameOption("--station", "NAME", station));
        table.push_back(TextOption("--since", "TIME", since));
        table.push_back(TextOption("--until", "TIME", until));
        table.push_back(SwitchOption("--csv", csv));
    }
    // Each argument that is not an option is collected in positional.
    const tagOptionsRead read =
        ReadOptions(table, ArgumentList(argc, argv), 2, [&](const std::string& value) {
            positional.push_back(value);
            return std::string();
        });
    if (read.result == OptionsRead::Help) {
        std::fputs(kTraceUsage, stdout);
        return 0;
    }
    if (read.result == OptionsRead::UsageError)
        return Usage(program, read.error);
    // report takes only options, and trace takes exactly one MAC or ID.
    if (report && !positional.empty())
        return Usage(program, "report takes no argument but its options");
    if (!report && positional.size() != 1)
        return Usage(program, "trace takes one MAC or ID");
    // Both pairs name alternatives, so giving both is a usage error.
    if (pool && trace)
        return Usage(program, "--pool and --trace name two stores: give one");
    if (json && csv)
        return Usage(program, "--csv and --json: give one");
    AttemptFilter filter;
    filter.lot = lot.value_or("");
    filter.station = station.value_or("");
    // Both time options go through StoreTime into the filter. A value it cannot parse stops with a
    // usage error that names the option.
    for (auto [given, target, name] :
         {std::tuple{&since, &filter.since, "--since"}, {&until, &filter.until, "--until"}})
        if (*given) {
            *target = StoreTime(**given);
            if (target->empty())
                return Usage(program,
                             std::string(name) + " takes an ISO 8601 time such as 2026-12-12T06:00Z");
        }
    if (!report)
        filter.macOrId = positional.front();

    // Qt sees only the program name. argc is a variable because QCoreApplication keeps a reference
    // to it for its lifetime.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    BurnConfig config;
    // The folder every command finds; its notice goes to standard error, as standard output may
    // carry JSON or CSV.
    if (!EnterCliFolder(dir, "", config, stderr).empty())
        return 2;
    // --pool is used as given. Otherwise the store is a SQLite URL for the --trace file, or for
    // the trace file in the module folder.
    const std::string url =
        pool ? *pool : "sqlite:" + (trace ? *trace : config.PathInModuleDir(kTraceFileName));
    PoolResult result;
    std::unique_ptr<IIdentityPool> store = OpenIdentityPool(url, config.m_strModuleDir, false, result);
    std::vector<AttemptRecord> attempts;
    if (store)
        result = store->Attempts(filter, attempts);
    // A store that failed to open and a query that failed both print result's message and exit
    // with 1.
    if (!store || !result.Ok()) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return 1;
    }
    // trace always prints attempt by attempt; report prints raw CSV rows or the computed summary.
    if (!report)
        PrintTrace(attempts, json);
    else if (csv)
        PrintCsv(attempts);
    else
        PrintReport(ComputeReport(attempts), json);
    return 0;
}
