/*
 * Runs the `telvanor-cli pool` commands: create, status, export and resolve. RunPoolCommand reads
 * the arguments into a map from option name to value through an option table, refuses any option
 * the command does not take, and checks the command's own values before any Qt application, folder
 * or pool exists. Only then does it enter the CLI folder, work out the pool URL, open the pool and
 * hand the work to the pool's call for that command. Report turns a PoolResult into a printed
 * message and an exit status, while Status and Export format what the pool returns as text, JSON
 * or CSV.
 */
#include "PoolCommands.h"

#include "BurnConfig.h"
#include "CliFolder.h"
#include "DeviceInfo.h"
#include "IdentityPool.h"
#include "OptionTable.h"
#include "StrUtil.h"
#include "TextTables.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

// Printed to standard output for --help; the exit statuses it lists are kExitOk, kExitFailed and
// the status UsageError returns.
const char kPoolUsage[] =
    "Usage: telvanor-cli pool create [--pool URL] --lot NAME --mac-first MAC --mac-last MAC [--double-net]\n"
    "           [--id-string TEXT --id-first DIGITS --id-last DIGITS] [--hex]\n"
    "       telvanor-cli pool status [--pool URL] [--lot NAME] [--json]\n"
    "       telvanor-cli pool export [--pool URL] --lot NAME [--csv FILE]\n"
    "       telvanor-cli pool resolve [--pool URL] --lot NAME --mac MAC free|burnt|retired\n"
    "       (each also takes [--dir DIR] [--lang en|zh])\n"
    "\n"
    "The pool is sqlite:TelvanorPool.db in the folder burn and the window use unless --pool names\n"
    "another: --dir DIR, else the program's folder, or the user's data folder when the program is\n"
    "installed or its folder cannot be written (a line at the start names it then; on standard\n"
    "error when standard output carries JSON or CSV).\n"
    "URL is sqlite:PATH (a relative PATH is in that folder) or\n"
    "postgresql://USER@HOST:PORT/DATABASE (a socket folder as ?host=DIR); a PostgreSQL password comes\n"
    "from PGPASSWORD or ~/.pgpass, never from the URL. Unit k of a lot has the MAC first + k * step\n"
    "(step 2 with --double-net) and the ID number first + k, in the width of --id-first (with --hex,\n"
    "in the letter case typed). A lot that could give a MAC or ID another lot gives is refused.\n"
    "resolve decides on an uncertain unit after the board was looked at: free (not in any board),\n"
    "burnt (the board holds it), retired (never hand it out again; also for free or burnt units).\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed; 64 a usage error.\n";

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

int Usage(const std::string& why) {
    return UsageError("telvanor-cli pool", why);
}

int Report(const PoolResult& r) {
    // Success messages go to standard output and failures to standard error, and an empty message
    // prints nothing. Any code other than Ok gives 1.
    std::FILE* to = r.Ok() ? stdout : stderr;
    if (!r.message.empty())
        std::fprintf(to, "%s\n", r.message.c_str());
    return r.Ok() ? kExitOk : kExitFailed;
}

QString J(const std::string& s) {
    // Reads the bytes in the locale's encoding up to the first NUL.
    return QString::fromLocal8Bit(s.c_str());
}

QJsonObject StatusJson(const LotStatus& s) {
    QJsonObject o{{"lot", J(s.lot.name)},
                  {"units", qint64(s.lot.size)},
                  {"free", qint64(s.free)},
                  {"reserved", qint64(s.reserved)},
                  {"burnt", qint64(s.burnt)},
                  {"uncertain", qint64(s.uncertain)},
                  {"retired", qint64(s.retired)},
                  {"mac_first", J(FormatMacValue(s.lot.macFirst))},
                  {"step", int(s.lot.step)},
                  {"id_string", J(s.lot.idString)},
                  {"id_first", J(s.lot.idFirst)},
                  {"id_last", J(s.lot.idLast)},
                  {"hex", s.lot.hex}};
    // "next" is null rather than missing when the lot has no next unit, so JSON readers always
    // find the key.
    if (s.next)
        o.insert(
            "next",
            QJsonObject{{"unit", qint64(s.next->index)}, {"mac", J(s.next->mac)}, {"id", J(s.next->Id())}});
    else
        o.insert("next", QJsonValue());
    return o;
}

int Status(IIdentityPool& pool, const std::string& lot, bool json) {
    std::vector<LotStatus> lots;
    // Without --lot, the name here is the empty string that values["--lot"] yields for a missing
    // key.
    const PoolResult r = pool.Status(lot, lots);
    if (!r.Ok())
        return Report(r);
    if (json) {
        QJsonArray array;
        for (const LotStatus& s : lots)
            array.append(StatusJson(s));
        // Compact, so the whole answer is one line, with the pool's URL beside the lots.
        const QByteArray text = QJsonDocument(QJsonObject{{"pool", J(pool.Url())}, {"lots", array}})
                                    .toJson(QJsonDocument::Compact);
        std::printf("%s\n", text.constData());
        return kExitOk;
    }
    std::printf("%s\n", Txt(strPoolStatusHead).c_str());
    for (const LotStatus& s : lots) {
        // "-" stands in the last column when the lot has no next unit.
        const std::string next = s.next ? s.next->mac + "  " + s.next->Id() : "-";
        // The column widths must stay in step with the heading line printed above.
        std::printf("%-10s %6llu %9llu %9llu %9llu %9llu %9llu  %s\n", s.lot.name.c_str(),
                    static_cast<unsigned long long>(s.lot.size), static_cast<unsigned long long>(s.free),
                    static_cast<unsigned long long>(s.reserved), static_cast<unsigned long long>(s.burnt),
                    static_cast<unsigned long long>(s.uncertain), static_cast<unsigned long long>(s.retired),
                    next.c_str());
    }
    return kExitOk;
}

int Export(IIdentityPool& pool, const std::string& lot, const std::string& csvPath) {
    std::vector<UnitRecord> records;
    // The file is opened only after the export succeeded, so a refused export neither creates nor
    // truncates it.
    const PoolResult r = pool.Export(lot, records);
    if (!r.Ok())
        return Report(r);
    std::FILE* out = stdout;
    // "wb" truncates an existing file and keeps the \r\n endings untranslated.
    if (!csvPath.empty() && !(out = std::fopen(csvPath.c_str(), "wb"))) {
        std::fprintf(
            stderr, "%s\n",
            tv::FormatRuntime(Txt(strPoolFailed), (csvPath + ": " + std::strerror(errno)).c_str()).c_str());
        return kExitFailed;
    }
    // Rows end in \r\n, as CSV expects, and this header's order must match the fields array below.
    std::fprintf(out, "lot,unit,mac,id,state,time,host,port,items,record,note\r\n");
    for (const UnitRecord& u : records) {
        const std::string fields[] = {u.unit.lot,
                                      std::to_string(u.unit.index),
                                      u.unit.mac,
                                      u.id.empty() ? u.unit.Id() : u.id,
                                      UnitStateName(u.state),
                                      u.time,
                                      u.host,
                                      u.port,
                                      u.items,
                                      u.record,
                                      u.note};
        std::string line = tv::CsvField(fields[0]);
        for (size_t i = 1; i < std::size(fields); ++i)
            line += "," + tv::CsvField(fields[i]);
        std::fprintf(out, "%s\r\n", line.c_str());
    }
    // Flush and error state are checked before closing, so a write error on standard output also
    // yields 1; a failed fclose yields 1 whatever was written.
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    if (out != stdout && std::fclose(out) != 0)
        return kExitFailed;
    return written ? kExitOk : kExitFailed;
}

} // namespace

int RunPoolCommand(int argc, char** argv) {
    // argv[1] is "pool" and argv[2] the command, checked before any option is read.
    if (argc < 3)
        return Usage("a pool command is required: create, status, export or resolve");
    const std::string command = argv[2];
    if (command != "create" && command != "status" && command != "export" && command != "resolve")
        return Usage("unknown pool command '" + command + "'");
    // Holds only the value options actually given. Once the allowed check is done, operator[] on a
    // missing key yields an empty string.
    std::map<std::string, std::string> values;
    bool doubleNet = false, hex = false, json = false;
    std::string state;
    std::vector<tagOption> table;
    for (const char* name : {"--pool", "--lot", "--mac-first", "--mac-last", "--id-string", "--id-first",
                             "--id-last", "--csv", "--mac", "--dir", "--lang"}) {
        // --pool, --lot and --dir name something: empty, they would stand for the default pool, every
        // lot or the default folder.
        const bool isPool = std::strcmp(name, "--pool") == 0, isLot = std::strcmp(name, "--lot") == 0;
        const bool isDir = std::strcmp(name, "--dir") == 0;
        const char* valueName = isPool ? "URL" : isLot ? "NAME" : isDir ? "DIR" : "VALUE";
        // The setter stores the value only when there is no refusal; a non-empty refusal goes back
        // to ReadOptions and leaves values untouched. Capturing name is fine, since it points at a
        // string literal.
        table.push_back({name, valueName,
                         [&values, name, valueName, named = isPool || isLot || isDir](const std::string& v) {
                             std::string refusal =
                                 named ? EmptyNameRefusal(name, valueName, v) : std::string();
                             if (refusal.empty())
                                 values[name] = v;
                             return refusal;
                         }});
    }
    table.push_back(SwitchOption("--double-net", doubleNet));
    table.push_back(SwitchOption("--hex", hex));
    table.push_back(SwitchOption("--json", json));
    // The state word of resolve is its one argument that is not an option.
    auto positional = [&](const std::string& arg) {
        // Any argument for the other commands, or a second one for resolve, is refused.
        if (command != "resolve" || !state.empty())
            return "unexpected argument '" + arg + "'";
        state = arg;
        return std::string();
    };
    // Reading starts at index 3, after the program, "pool" and the command.
    const tagOptionsRead read = ReadOptions(table, ArgumentList(argc, argv), 3, positional);
    if (read.result == OptionsRead::Help) {
        std::fputs(kPoolUsage, stdout);
        return kExitOk;
    }
    if (read.result == OptionsRead::Version)
        return ShowVersion("telvanor-cli");
    if (read.result == OptionsRead::UsageError)
        return Usage(read.error);
    // Which options each command takes; anything else is a mistake worth stopping for.
    static const std::map<std::string, std::vector<std::string>> kAllowed = {
        {"create",
         {"--pool", "--lot", "--mac-first", "--mac-last", "--id-string", "--id-first", "--id-last", "--dir",
          "--lang"}},
        {"status", {"--pool", "--lot", "--dir", "--lang"}},
        {"export", {"--pool", "--lot", "--csv", "--dir", "--lang"}},
        {"resolve", {"--pool", "--lot", "--mac", "--dir", "--lang"}},
    };
    // at() cannot throw, since the command was checked against these four names above.
    const std::vector<std::string>& allowed = kAllowed.at(command);
    for (const auto& [opt, value] : values)
        if (std::find(allowed.begin(), allowed.end(), opt) == allowed.end())
            return Usage("pool " + command + " does not take " + opt);
    // The switches are flags, not entries in values, so the table above cannot catch them.
    if ((doubleNet || hex) && command != "create")
        return Usage("--double-net and --hex belong to pool create");
    if (json && command != "status")
        return Usage("--json belongs to pool status");
    // status is the one command where --lot may be left out.
    if (command != "status" && !values.count("--lot"))
        return Usage("--lot is required");
    if (values.count("--lang") && values["--lang"] != "en" && values["--lang"] != "zh")
        return Usage("--lang takes en or zh");

    PoolLot lot;
    std::optional<UnitState> target;
    if (command == "create") {
        // A missing --mac-first or --mac-last reaches ParseMacValue as an empty string.
        const std::optional<std::uint64_t> first = ParseMacValue(values["--mac-first"]);
        const std::optional<std::uint64_t> last = ParseMacValue(values["--mac-last"]);
        if (!first || !last)
            return Usage("--mac-first and --mac-last take MACs (00a1bbc344e5 or 00:a1:bb:c3:44:e5)");
        const bool idFirst = values.count("--id-first") != 0, idLast = values.count("--id-last") != 0;
        // Both or neither: giving only one of --id-first and --id-last is a usage error.
        if (idFirst != idLast)
            return Usage("--id-first and --id-last go together");
        if (hex && !idFirst)
            return Usage("--hex needs --id-first and --id-last");
        lot.name = values["--lot"];
        lot.macFirst = *first;
        lot.macLast = *last;
        lot.step = doubleNet ? 2 : 1;
        // The ID text is converted from UTF-8 to the local encoding, and the ID bounds are trimmed
        // of surrounding spaces.
        lot.idString = tv::Utf8ToLocal(values["--id-string"]);
        lot.idFirst = tv::Trim(values["--id-first"]);
        lot.idLast = tv::Trim(values["--id-last"]);
        lot.hex = hex;
    } else if (command == "resolve") {
        if (!values.count("--mac"))
            return Usage("--mac is required");
        target = UnitStateFromName(state);
        // Only free, burnt and retired, the decisions the usage text describes, are accepted.
        if (!target || *target == UnitState::Reserved || *target == UnitState::Uncertain)
            return Usage("resolve takes free, burnt or retired");
    }

    // Created only here, so usage errors return before any Qt setup.
    QCoreApplication app(argc, argv);
    BurnConfig& config = g_App;
    // The folder burn uses; its notice stays off an output that carries JSON or CSV.
    const bool machineOutput = json || (command == "export" && !values.count("--csv"));
    const std::optional<std::string> dir =
        values.count("--dir") ? std::optional<std::string>(values["--dir"]) : std::nullopt;
    // A non-empty answer means the folder could not be entered, and the command stops with 1.
    if (!EnterCliFolder(dir, values["--lang"], config, machineOutput ? stderr : stdout).empty())
        return kExitFailed;
    const std::string url = PoolUrlOrDefault(values["--pool"]);

    if (command == "create") {
        // Refused before the pool is opened (or its file made). The block's capacity is the job's
        // rule: an ID that cannot fit beside the MAC alone never fits, whatever the items.
        PoolLot checked = lot;
        // The checks run on a copy, so whatever CheckLot does to it leaves lot, as built, for
        // CreateLot. The last unit's ID is taken as the longest, and it is worked out only once
        // CheckLot found no problem.
        std::string problem = CheckLot(checked);
        const std::string longest = problem.empty() ? UnitOf(checked, checked.size - 1).Id() : "";
        if (problem.empty() && !DeviceInfoBlockFits(longest, {}, false))
            problem = tv::FormatRuntime(Txt(strPoolIdTooLong), std::to_string(longest.size()).c_str(),
                                        std::to_string(DEVINFO_MAX_SIZE).c_str());
        if (!problem.empty())
            return Report({PoolCode::Refused, problem});
    }

    PoolResult opened;
    std::unique_ptr<IIdentityPool> pool =
        OpenIdentityPool(url, config.m_strModuleDir, command == "create", opened);
    if (!pool)
        return Report(opened);
    if (command == "create")
        return Report(pool->CreateLot(lot));
    if (command == "status")
        return Status(*pool, values["--lot"], json);
    if (command == "export")
        return Export(*pool, values["--lot"], values["--csv"]);
    // resolve is the only command left here, and target was set for it above.
    return Report(pool->Resolve(values["--lot"], values["--mac"], *target));
}
