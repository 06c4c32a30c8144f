// telvanor-cli: the burn command and jobs without a window, for scripted lines and tests.
#include "AttemptTrace.h"
#include "BurnCommand.h"
#include "BurnConfig.h"
#include "BurnJob.h"
#include "CheckConfig.h"
#include "CliFolder.h"
#include "CliRun.h"
#include "CliWindow.h"
#include "ControlIds.h"
#include "EntryHandlers.h"
#include "ExtraItems.h"
#include "IdValue.h"
#include "JsonLines.h"
#include "LabelCommand.h"
#include "LabelPrinter.h"
#include "LineServer.h"
#include "OptionTable.h"
#include "PoolCommands.h"
#include "PoolSource.h"
#include "PortDiagnosis.h"
#include "PortsCommand.h"
#include "RunSummary.h"
#include "SerialComm.h"
#include "StationRun.h"
#include "StrUtil.h"
#include "TextTables.h"
#include "TraceCommands.h"
#include "Version.h"

#include <QCoreApplication>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Printed as it stands on standard output, with exit status kExitOk, both for --help or -h given
// before any command and for the help result of the burn parser below.
const char kUsage[] =
    "Usage: telvanor-cli burn --port NAME [--dir DIR] [--mac TEXT] [--id-string TEXT] [--id-number TEXT]\n"
    "           [--extra-string K=TEXT] [--extra-number K=TEXT]\n"
    "           [--key-string NAME=TEXT] [--key-number NAME=TEXT]\n"
    "           [--rule remove|increase|decrease] [--double-net] [--hex] [--records]\n"
    "           [--boards N] [--timeout-ms MS] [--lang en|zh] [--verify] [--json] [-q | -v]\n"
    "       telvanor-cli burn --port NAME [--port NAME ...] --lot NAME [--pool URL] [--boards N]\n"
    "           [--records] [--verify] [-q | -v] [item, --timeout-ms and --lang options as above]\n"
    "       telvanor-cli burn --port NAME --lot NAME [--pool URL] [--boards N] [item and other options]\n"
    "       telvanor-cli pool create|status|export|resolve ... (telvanor-cli pool --help)\n"
    "       telvanor-cli trace MAC|ID ... and telvanor-cli report ... (telvanor-cli report --help)\n"
    "       telvanor-cli serve --pool URL ... (the line's page; telvanor-cli serve --help)\n"
    "       telvanor-cli --version\n"
    "\n"
    "Burns boards on the serial port NAME with the entries an operator would type into the window,\n"
    "checked the same way. --dir is the folder of BurnConfig.ini, Log.txt, the record file,\n"
    "ProgrammerforCA.bin and TelvanorPool.db; default: the folder of this program, or the user's data\n"
    "folder (~/.local/share/telvanor) when the program is installed or its folder cannot be written,\n"
    "as for check-config, the pool commands and the window (the first line names it then).\n"
    "--extra-* name the K-th operator-entered offset item (from 1), --key-* the operator-entered key\n"
    "item NAME.\n"
    "Under increase and decrease the jobs chain until --boards N boards are burnt (default 1).\n"
    "--verify reads every written region back and compares CRC-32s (as VerifyAfterWrite=1).\n"
    "--json: standard output carries only JSON Lines, one event per line, each naming its port (see\n"
    "the README), the status log's lines among them; the messages stay on standard error.\n"
    "With --lot every port chains its own boards, all taking MAC and ID from the lot NAME of the\n"
    "identity pool URL (default sqlite:TelvanorPool.db in that folder), until N good boards\n"
    "in all (default: until the lot is used up) or a stop signal. Several ports need a lot; with\n"
    "several, each status line starts with its port and each port's traffic goes to Log-PORT.txt.\n"
    "Exit 0 when the goal was reached without a failed board, 1 otherwise, 128 + the signal's number\n"
    "after a stop signal (every port finishes a board whose flash write has begun).\n"
    "With --lot, --mac, --id-*, --rule, --double-net and --hex do not go with it.\n"
    "Every run ends with a summary line on standard error: good and failed boards and, from a lot, each\n"
    "uncertain unit with the pool resolve command that settles it. -q: standard output carries one\n"
    "outcome line per board only (OK or FAILED with the reason). -v: also the traffic's own lines, which\n"
    "the default output leaves out (\"Start frame sent successfully!\", ...). On a terminal standard\n"
    "error counts down the time-out while waiting for the board.\n"
    "Every board that answered leaves an attempt in the trace: in the lot's pool, or without a lot in\n"
    "TelvanorTrace.db in the folder. --station-name NAME (default: [Station] Name, else the\n"
    "host name) and --operator NAME go with each attempt; --no-trace keeps none (for measurements).\n"
    "Each port also keeps a row of its state in the same store for the line's page (telvanor-cli\n"
    "serve); --no-report keeps none (for measurements).\n"
    "\n"
    "Exit status: 0 every board burnt; 1 a burn failed or timed out, or a record could not be written\n"
    "(the chain ends there); 2 the entries were refused, or there is no folder for the files (the port\n"
    "is never opened); 64 a usage error;\n"
    "130, 143, 129 stopped by SIGINT, SIGTERM, SIGHUP (a board whose flash write has begun is finished\n"
    "first; a second signal stops at once).\n"
    "\n"
    "       telvanor-cli check-config [--dir DIR] [--lang en|zh]\n"
    "Prints every key of BurnConfig.ini (in the folder burn uses) as the tool reads it, and a warning\n"
    "for each suspicious point (burn prints the same warnings on standard error). Exit status: 0 no\n"
    "warning, 1 warnings, 2 no folder for the files.\n"
    "\n"
    "       telvanor-cli ports\n"
    "Lists the serial ports, one a line, with the adapter's description, USB ID and serial number.\n"
    "\n"
    "burn --label-printer PRINTER and --label-template FILE stand for [Label] Printer and Template:\n"
    "a label for each good board (telvanor-cli label --help).\n";

// The burn command line as ParseOptions reads it. The *Given flags record that an option appeared
// at all, so an explicitly empty value (--mac "") still counts as typed when the lot rules refuse
// typed entries; port holds the last --port, ports every one in order.
struct Options {
    std::optional<std::string> dir;
    std::string port, mac, idString, idNumber, rule = "remove", lang, lot, pool;
    std::vector<std::string> ports; // every --port, in order
    bool ruleGiven = false, boardsGiven = false;
    bool portGiven = false, macGiven = false, idStringGiven = false, idNumberGiven = false;
    bool doubleNet = false, hex = false, records = false, verify = false, json = false;
    bool quiet = false, verbose = false;
    std::string stationName, operatorName;
    bool noTrace = false, noReport = false;
    // boardsGiven lets a lot run tell an explicit N from this default of 1: main turns an absent
    // --boards into 0 there.
    long long boards = 1, timeoutMs = kBurnTimeoutMs;
    // Each pair is K (or NAME) and TEXT, kept in the order given; FillWindow applies them in that
    // order, so a later entry for the same field overwrites an earlier one.
    std::vector<std::pair<std::string, std::string>> extraStrings, extraNumbers, keyStrings, keyNumbers;
    // Optional so that an absent option leaves the [Label] values already in g_App alone, while
    // any given value replaces them.
    std::optional<std::string> labelPrinter, labelTemplate;
};

// The value returned is what main exits with for a usage error.
int Usage(const std::string& why) {
    return UsageError("telvanor-cli", why);
}

// Splits at the first '=', so TEXT may itself hold '=': "2=a=b" gives K "2" and TEXT "a=b". No '='
// at all, or an empty K ("=x"), is refused; an empty TEXT ("2=") is accepted.
bool SplitPair(const std::string& text, std::pair<std::string, std::string>& out) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    out = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

// Returns a usage message, or empty when the options are complete; help is set for --help, version
// for --version.
std::string ParseOptions(int argc, char** argv, Options& o, bool& help, bool& version) {
    // main has already dispatched every other command, so only burn is parsed here and anything
    // else is unknown.
    if (argc < 2)
        return "a command is required";
    if (std::strcmp(argv[1], "burn") != 0)
        return std::string("unknown command '") + argv[1] + "'";
    // The handler captures target by reference; it points into o, which outlives the table and the
    // parse.
    auto pair = [](const char* name, std::vector<std::pair<std::string, std::string>>& target) {
        return tagOption{name, "K=TEXT", [name, &target](const std::string& value) {
                             std::pair<std::string, std::string> split;
                             if (!SplitPair(value, split))
                                 return "option " + std::string(name) + " takes a value of the form K=TEXT";
                             target.push_back(split);
                             return std::string();
                         }};
    };
    // Unlike TextOption this also raises the flag, so an empty value is told apart from an absent
    // option in the lot checks below.
    auto given = [](const char* name, std::string& target, bool& flag) {
        return tagOption{name, "TEXT", [&target, &flag](const std::string& value) {
                             target = value;
                             flag = true;
                             return std::string();
                         }};
    };
    // Each handler returns an empty string when the value is taken, otherwise the message that
    // ReadOptions reports as the usage error.
    const std::vector<tagOption> table = {
        SwitchOption("--double-net", o.doubleNet),
        SwitchOption("--hex", o.hex),
        SwitchOption("--records", o.records),
        SwitchOption("--verify", o.verify),
        SwitchOption("--json", o.json),
        SwitchOption("-q", o.quiet),
        SwitchOption("--quiet", o.quiet),
        SwitchOption("-v", o.verbose),
        SwitchOption("--verbose", o.verbose),
        SwitchOption("--no-trace", o.noTrace),
        SwitchOption("--no-report", o.noReport),
        TextOption("--station-name", "NAME", o.stationName),
        TextOption("--operator", "NAME", o.operatorName),
        {"--port", "NAME",
         [&o](const std::string& value) {
             // A single-port run burns on port, the last --port given; ports feeds the
             // several-port checks and the station run.
             o.port = value;
             o.portGiven = true;
             o.ports.push_back(value);
             return std::string();
         }},
        NameOption("--dir", "DIR", o.dir),
        NameOption("--label-printer", "PRINTER", o.labelPrinter),
        NameOption("--label-template", "FILE", o.labelTemplate),
        given("--mac", o.mac, o.macGiven),
        given("--id-string", o.idString, o.idStringGiven),
        given("--id-number", o.idNumber, o.idNumberGiven),
        pair("--extra-string", o.extraStrings),
        pair("--extra-number", o.extraNumbers),
        pair("--key-string", o.keyStrings),
        pair("--key-number", o.keyNumbers),
        {"--rule", "RULE",
         [&o](const std::string& value) {
             // ruleGiven lets the lot check refuse an explicit --rule even when it names increase,
             // the rule a lot run uses anyway.
             if (value != "remove" && value != "increase" && value != "decrease")
                 return std::string("--rule takes remove, increase or decrease");
             o.rule = value;
             o.ruleGiven = true;
             return std::string();
         }},
        NameOption("--lot", "NAME", o.lot),
        NameOption("--pool", "URL", o.pool),
        {"--boards", "N",
         [&o](const std::string& value) {
             // The upper bound keeps the later int(o.boards) in main within int.
             if (!ReadWholeNumber(value, 1, 1000000000LL, o.boards))
                 return std::string("--boards takes a whole number from 1");
             o.boardsGiven = true;
             return std::string();
         }},
        {"--timeout-ms", "MS",
         [&o](const std::string& value) {
             // The bound keeps the later unsigned(o.timeoutMs) in main exact; there is no Given
             // flag, so the default kBurnTimeoutMs is used as a given value would be.
             return ReadWholeNumber(value, 1, UINT_MAX / 2, o.timeoutMs)
                        ? std::string()
                        : std::string("--timeout-ms takes a whole number of milliseconds from 1");
         }},
        {"--lang", "en|zh",
         [&o](const std::string& value) {
             // lang stays empty when not given and is passed to EnterCliFolder as it is.
             if (value != "en" && value != "zh")
                 return std::string("--lang takes en or zh");
             o.lang = value;
             return std::string();
         }},
    };
    // Reading starts at index 2, past the program name and "burn".
    const tagOptionsRead read = ReadOptions(table, ArgumentList(argc, argv), 2);
    help = read.result == OptionsRead::Help;
    version = read.result == OptionsRead::Version;
    if (read.result == OptionsRead::UsageError)
        return read.error;
    // Help and version come back with an empty message before the required-option checks, so burn
    // --help works without --port.
    if (help || version)
        return std::string();
    // The checks below run in this order and the first rule broken is the one reported.
    if (!o.portGiven)
        return "--port is required";
    if (o.quiet && o.verbose)
        return "-q and -v do not go together";
    // --pool without --lot is refused rather than silently ignored.
    if (!o.pool.empty() && o.lot.empty())
        return "--pool names where a lot is: give --lot too";
    // Any run with a lot, or with more than one --port, is a station run: main hands it to
    // RunStation.
    if (o.ports.size() > 1 || !o.lot.empty()) {
        if (o.lot.empty())
            return "several ports take their MACs and IDs from a lot (--lot NAME): typed values would be "
                   "burnt twice";
        // Any of these given, even empty or as --rule increase, is refused, because the pool
        // supplies the MAC and ID.
        if (o.macGiven || o.idStringGiven || o.idNumberGiven || o.ruleGiven || o.doubleNet || o.hex)
            return "with --lot the MAC and ID come from the pool: --mac, --id-string, --id-number, --rule, "
                   "--double-net and --hex do not go with it";
        // With the rule forced to increase, the two remove checks below cannot trip in a lot run,
        // so --boards may exceed 1 there.
        o.rule = "increase"; // the jobs chain; the item entries stay as given
        // Two names of one device would be two chains on one line, each reading the other's answers.
        if (const auto same = SamePortNames(o.ports))
            return tv::FormatRuntime(g_TextEnglish[strSamePort], o.ports[same->first].c_str(),
                                     o.ports[same->second].c_str());
    }
    // Under remove FillWindow leaves the number fields empty and never writes a typed number, so
    // it would be lost: --id-number 5 with the default rule is refused here.
    if (o.rule == "remove" && (o.idNumberGiven || !o.extraNumbers.empty() || !o.keyNumbers.empty()))
        return "under the rule remove the number parts stay empty: give the whole ID (or item value) as the "
               "string part";
    // Remove clears the entries after a board: a chain would have nothing to burn next.
    if (o.rule == "remove" && o.boards > 1)
        return "--boards " + std::to_string(o.boards) +
               " needs the rule increase or decrease: under remove the entries are cleared after each board";
    return std::string();
}

// Puts the entries into the window's controls as the window holds them once the operator has
// chosen the rule and typed them: the window as it opens, the rule's button clicked (a step rule lets
// the number parts be typed), placeholders where nothing was typed, number parts empty under remove.
// The same for each port of a station.
std::string FillWindow(const Options& o, const BurnConfig& config, CControlWindow& window) {
    const bool remove = o.rule == "remove";
    // The controls of a freshly opened window come first, so the puts and checks below land on
    // controls that exist.
    AddOpeningControls(window);
    window.Put(IDC_SERIAL_PORT, o.port);
    window.Put(IDC_MAC, o.mac);
    // An absent --id-string leaves the placeholder, which the job reads as nothing typed.
    window.Put(IDC_ID_STRING, o.idStringGiven ? o.idString : kStringPlaceholder);
    // Only operator-entered offset items are listed, in configuration order, so --extra-* K counts
    // in that order: K=2 is the second operator-entered item, not the second configured one.
    std::vector<const tagExtraInfo*> offsets;
    for (const tagExtraInfo& item : config.m_aExtraInfo)
        if (item.IsOperatorEntered())
            offsets.push_back(&item);
    // Every number field, the ID's and each item's, so a step rule can put the number placeholder
    // into all of them at once.
    std::vector<int> numbers = {IDC_ID_NUMBER};
    for (const tagExtraInfo* item : offsets) {
        window.AddControl(item->nStringID, kStringPlaceholder);
        window.AddControl(item->nNumberID, "", false);
        numbers.push_back(item->nNumberID);
    }
    std::map<std::string, const tagExtra*> keys;
    for (const tagExtra& item : config.m_aExtra)
        if (item.IsOperatorEntered()) {
            keys[item.strName] = &item;
            window.AddControl(item.nStringID, kStringPlaceholder);
            window.AddControl(item.nNumberID, "", false);
            numbers.push_back(item.nNumberID);
        }
    // The step-rule path follows the operator's clicks: the clear radio unchecked, the step radio
    // checked, OnRuleStep run as its click handler would, then placeholders, then a typed ID
    // number over its placeholder.
    if (!remove) {
        window.Check(IDC_RULE_CLEAR, false);
        window.Check(o.rule == "increase" ? IDC_RULE_INCREASE : IDC_RULE_DECREASE, true);
        OnRuleStep(window, config);
        for (int id : numbers)
            window.Put(id, kNumberPlaceholder);
        // Only the ID number is put here; the item numbers come from --extra-number and
        // --key-number below, after all placeholders, so they overwrite them.
        if (o.idNumberGiven)
            window.Put(IDC_ID_NUMBER, o.idNumber);
    }
    // Set as a pair so exactly one of the two net boxes is checked, as the window's own click
    // handler keeps them.
    window.Check(IDC_SINGLE_NET, !o.doubleNet);
    window.Check(IDC_DOUBLE_NET, o.doubleNet);
    window.Check(IDC_HEX_RULE, o.hex);
    window.Check(IDC_SAVE_RECORDS, o.records);
    // Strings and numbers share one loop, isNumber choosing the field; each text is converted from
    // UTF-8 to the local encoding the fields hold.
    for (const auto& [list, isNumber] : {std::pair{&o.extraStrings, false}, std::pair{&o.extraNumbers, true}})
        for (const auto& [k, text] : *list) {
            long long index = 0;
            // K must be a whole number from 1 to the count of operator-entered items; with 2
            // configured, K=3 gives "there is no operator-entered offset item 3 in BurnConfig.ini
            // (2 configured)", and with none configured every --extra-* is refused.
            if (!ReadWholeNumber(k, 1, (long long)offsets.size(), index))
                return "there is no operator-entered offset item " + k + " in BurnConfig.ini (" +
                       std::to_string(offsets.size()) + " configured)";
            window.SetText(isNumber ? offsets[size_t(index - 1)]->nNumberID
                                    : offsets[size_t(index - 1)]->nStringID,
                           tv::Utf8ToLocal(text));
        }
    for (const auto& [list, isNumber] : {std::pair{&o.keyStrings, false}, std::pair{&o.keyNumbers, true}})
        for (const auto& [name, text] : *list) {
            auto it = keys.find(name);
            // The first unknown name ends the fill with its message; main turns that into a usage
            // error before any port opens.
            if (it == keys.end())
                return "there is no operator-entered key item '" + name + "' in BurnConfig.ini";
            window.SetText(isNumber ? it->second->nNumberID : it->second->nStringID, tv::Utf8ToLocal(text));
        }
    return std::string();
}

// A run refused before any port opens: exit 2, and under --json the lines of any run (hello, why
// in board_failed, run_finished), so that a reader never finds an empty output.
int RefusedRun(const Options& o, const std::string& why) {
    // Without --json only the status is returned; this function prints no reason itself.
    if (!o.json)
        return kExitRefused;
    // With one port every line names it; with several the lines belong to the run and name none.
    CJsonLines json(stdout, o.ports.size() == 1 ? o.port : std::string());
    json.Hello("telvanor-cli", kProgramVersion, o.ports);
    // The refusal is told as one failed board, so run_finished reports 0 good, 1 failed and
    // kExitRefused.
    json.BoardFailed({FailReason::Refused, why, {}, {}});
    return json.Finish(0, 1, kExitRefused);
}

} // namespace

// Dispatch order: help and version first, then PrepareProcess, then the other commands by argv[1];
// burn options are parsed only when none of them matched.
int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0)
        return ShowVersion("telvanor-cli");
    // Runs for every command except help and version, which return before it.
    PrepareProcess();
    if (argc >= 2 && std::strcmp(argv[1], "check-config") == 0)
        return RunCheckConfig(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "ports") == 0)
        return RunPortsCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "pool") == 0) {
        // The pool command's help is printed here, before RunPoolCommand sees the arguments.
        if (argc >= 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
            std::fputs(kPoolUsage, stdout);
            return kExitOk;
        }
        return RunPoolCommand(argc, argv);
    }
    if (argc >= 2 && (std::strcmp(argv[1], "trace") == 0 || std::strcmp(argv[1], "report") == 0))
        return RunTraceCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "label") == 0)
        return RunLabelCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0)
        return RunServeCommand(argc, argv);
    Options o;
    bool help = false, version = false;
    // Every argv[1] left at this point is either burn or an unknown command that ParseOptions
    // refuses.
    const std::string usage = ParseOptions(argc, argv, o, help, version);
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (version)
        return ShowVersion("telvanor-cli");
    if (!usage.empty())
        return Usage(usage);

    // Created only for burn, after its options have been accepted.
    QCoreApplication app(argc, argv);
    // Under --json standard output is the machines': the log's lines go out as status events, and
    // standard error keeps what a person has to read.
    // So does -q, where standard output carries the boards' outcome lines only.
    std::FILE* const text = o.json || o.quiet ? stderr : stdout;
    // The folder of every command: --dir, the program folder, or the user's data folder.
    const std::string noFolder = EnterCliFolder(o.dir, o.lang, g_App, text);
    // Without a folder there is no configuration or log: the run is refused with kExitRefused
    // before any port opens, and under --json still writes a complete set of lines.
    if (!noFolder.empty())
        return RefusedRun(o, noFolder);
    // The item lists come from the configuration read by EnterCliFolder, and FillWindow needs them
    // to find the operator-entered items.
    ParseItemLists(g_App);
    // --verify only turns verification on; without it the configuration's own setting stands.
    if (o.verify)
        g_App.m_nVerifyAfterWrite = 1;
    if (!o.lot.empty()) {
        g_App.m_strLot = o.lot;
        g_App.m_strPoolUrl = o.pool;
    }
    // Warnings go to standard error and never stop the run.
    for (const std::string& warning : CheckConfig(g_App.m_strModuleDir).aWarnings)
        std::fprintf(stderr, "Warning: %s\n", warning.c_str());
    if (o.labelPrinter)
        g_App.m_strLabelPrinter = *o.labelPrinter;
    if (o.labelTemplate)
        g_App.m_strLabelTemplate = *o.labelTemplate;
    // The labels' outcomes: status lines, and label events under --json (a run of several ports
    // has them as the run's, without a port).
    CJsonLines labelJson(stdout, o.ports.size() == 1 ? o.port : std::string());
    std::string labelProblem;
    std::unique_ptr<CLabelPrinter> labels =
        MakeCliLabelPrinter(g_App, text, o.json ? &labelJson : nullptr, labelProblem);
    // A label printer or template problem ends the run as a usage error before any port opens.
    if (!labelProblem.empty())
        return Usage(labelProblem);

    // The attempts of every board, written beside the run (its failures told on standard error).
    std::optional<CAttemptTrace> trace;
    // The station name falls back to the configuration's; the third field asks for the per-port
    // state row unless --no-report. Each trace line is flushed at once, so a store failure shows
    // up while the run goes on.
    if (!o.noTrace) {
        trace.emplace(CAttemptTrace::tagSettings{
            o.stationName.empty() ? g_App.m_strStationName : o.stationName, o.operatorName, !o.noReport});
        trace->SetTeller([](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        });
    }

    // The log goes to standard output only without --json and -q; the third argument is true only
    // on a terminal and never under --json.
    CCliWindow window(o.json || o.quiet ? nullptr : stdout, stderr, !o.json && isatty(fileno(stdout)) != 0);
    window.SetVerbose(o.verbose);
    // Under -q standard output carries only the outcome lines; under --json they stay out of it,
    // as that output holds JSON alone.
    if (o.quiet && !o.json)
        window.SetOutcomes(stdout);
    // The countdown is for a person at a terminal: a log or a pipe gets the same bytes as ever.
    if (isatty(fileno(stderr)))
        window.SetProgress(stderr);
    // Entries naming a missing item are a usage error, reported before any port opens.
    const std::string entryProblem = FillWindow(o, g_App, window);
    if (!entryProblem.empty())
        return Usage(entryProblem);
    // The main window is filled and checked once; each lane is then filled by the same FillWindow,
    // whose result is ignored there because this check already passed on identical entries.
    if (!o.lot.empty()) {
        // The burn button's checks, as for one port: the items are the same on every port.
        if (auto refusal = BurnEntriesRefusal(window, g_App, true)) {
            ShowRefusal(window, *refusal);
            return RefusedRun(o, refusal->text);
        }
        tagStationRun run;
        run.ports = o.ports;
        // 0 stands for no goal: chain until the lot is used up or a stop signal.
        run.boards = o.boardsGiven ? o.boards : 0;
        run.timeoutMs = unsigned(o.timeoutMs);
        run.json = o.json;
        run.quiet = o.quiet;
        run.verbose = o.verbose;
        run.progress = isatty(fileno(stderr)) != 0;
        // Copied for the source factory, which runs once for each port.
        const std::string dir = g_App.m_strModuleDir;
        // The units the run leaves uncertain, each with the command that settles it in this pool.
        CUncertainUnits uncertain;
        run.uncertain = &uncertain;
        run.resolve = "telvanor-cli pool resolve";
        // --dir and --pool are repeated only when given, so the printed resolve command opens the
        // same pool the run used; ShellWord makes each value one shell word.
        if (o.dir)
            run.resolve += " --dir " + ShellWord(dir);
        if (!o.pool.empty())
            run.resolve += " --pool " + ShellWord(o.pool);
        run.resolve += " --lot " + ShellWord(o.lot);
        // The port name passed to the source factory is ignored; every port's source is watched by
        // the one uncertain list, which the summary reads.
        return RunStation(
            run, g_App,
            [&](const std::string&) { return uncertain.Watch(MakePoolSource(o.pool, dir, o.lot)); },
            [&](CLaneWindow& lane) { FillWindow(o, g_App, lane); }, stdout, stderr);
    }
    // A step rule chains boards; under remove exactly one board is burnt.
    const bool chain = o.rule != "remove";

    // Hello is written before the runner starts, so it is the first line of the JSON output.
    CJsonLines json(stdout, o.port);
    if (o.json) {
        window.SetJson(&json);
        json.Hello("telvanor-cli", kProgramVersion, {o.port});
    }
    CJobRunner runner(g_SerialComm, g_App);
    runner.SetTimeoutMs(unsigned(o.timeoutMs));
    // o.boards is at most 1000000000, so the int conversion is exact.
    const int exitStatus = RunBurnCommand(window, runner, g_App, chain, chain ? int(o.boards) : 1);
    FlushLabels(labels.get(), o.boards);
    window.Flush();
    // Every run that reached the port ends with its summary; a refused one has said why.
    if (exitStatus != kExitRefused)
        window.Print(SummaryText(window.BoardsBurnt(), window.BoardsFailed(), {}, std::string()), true);
    // Under --json Finish writes the run_finished line with the counts and returns the status it
    // is given.
    return o.json ? json.Finish(window.BoardsBurnt(), window.BoardsFailed(), exitStatus) : exitStatus;
}
