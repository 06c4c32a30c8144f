/*
 * Runs the label reprint subcommand. It reads the options, enters the folder, lets the
 * command-line printer and template override the configuration and checks the settings. It then
 * prints either the label last made for one MAC or every queued label through one CLabelPrinter,
 * writing one outcome line each on standard output. It also builds the burn command's printer,
 * whose teller sends each outcome to a text stream and a JSON stream, and waits for that printer's
 * pending labels.
 */
#include "LabelCommand.h"

#include "BurnConfig.h"
#include "CliFolder.h"
#include "CliRun.h"
#include "JsonLines.h"
#include "LabelPrinter.h"
#include "OptionTable.h"

#include <QCoreApplication>

#include <cstring>
#include <mutex>
#include <optional>

const char kLabelUsage[] =
    "Usage: telvanor-cli label reprint MAC|--queued [--dir DIR] [--label-printer PRINTER]\n"
    "           [--label-template FILE] [--lang en|zh]\n"
    "\n"
    "Prints a good board's label again: the last label made for MAC (any form), or with --queued\n"
    "every label in the queue (LabelQueue in the folder), oldest first; a label printed leaves the\n"
    "queue. PRINTER and FILE stand for [Label] Printer and Template of BurnConfig.ini: tcp:HOST[:PORT]\n"
    "(a raw port, 9100 by default), cups:QUEUE (a raw job through lp -d QUEUE -o raw) or file:DIR\n"
    "(PNG and PDF named after the MAC).\n"
    "\n"
    "Exit status: 0 every label printed (or none queued); 1 a label was not printed, or there is no\n"
    "label for MAC; 2 no folder for the files; 64 a usage error.\n";

std::unique_ptr<CLabelPrinter> MakeCliLabelPrinter(const BurnConfig& config, std::FILE* text,
                                                   CJsonLines* json, std::string& problem) {
    // problem is set on every call, so the caller can tell the two null results apart: non-empty
    // for bad settings, empty when no printer is named.
    problem = LabelSettingsProblem(config);
    if (!problem.empty() || config.m_strLabelPrinter.empty())
        return nullptr;
    auto printer = std::make_unique<CLabelPrinter>(config);
    // The teller keeps text and json as bare pointers, so both must stay alive for as long as the
    // printer may report an outcome.
    printer->SetTeller([text, json](const tagLabelOutcome& outcome) {
        if (text) {
            std::fprintf(text, "%s\n", LabelOutcomeText(outcome).c_str());
            std::fflush(text);
        }
        if (json)
            json->Label(outcome.mac, outcome.id, LabelStatusName(outcome), outcome.reason, outcome.printer);
    });
    return printer;
}

void FlushLabels(CLabelPrinter* printer, long long boards) {
    // One timeout per board plus one spare: 3 boards wait up to 4 times kLabelTimeout. With no
    // printer nothing is waited for.
    if (printer)
        printer->Flush(kLabelTimeout * (boards + 1));
}

int RunLabelCommand(int argc, char** argv) {
    // The subcommand must be argv[2], and options are read from argv[3] on.
    if (argc < 3 || std::strcmp(argv[2], "reprint") != 0)
        return UsageError("telvanor-cli label", argc < 3
                                                    ? "a subcommand is required (reprint)"
                                                    : std::string("unknown subcommand '") + argv[2] + "'");
    std::optional<std::string> dir, printerText, templatePath;
    std::string lang, mac;
    bool queued = false;
    const std::vector<tagOption> table = {
        NameOption("--dir", "DIR", dir),
        NameOption("--label-printer", "PRINTER", printerText),
        NameOption("--label-template", "FILE", templatePath),
        SwitchOption("--queued", queued),
        {"--lang", "en|zh",
         [&lang](const std::string& value) {
             if (value != "en" && value != "zh")
                 return std::string("--lang takes en or zh");
             lang = value;
             return std::string();
         }},
    };
    const tagOptionsRead read =
        ReadOptions(table, ArgumentList(argc, argv), 3, [&mac](const std::string& arg) {
            if (!mac.empty())
                return std::string("one MAC at a time");
            mac = arg;
            return std::string();
        });
    if (read.result == OptionsRead::Help) {
        std::fputs(kLabelUsage, stdout);
        return kExitOk;
    }
    if (read.result == OptionsRead::Version)
        return ShowVersion("telvanor-cli");
    if (read.result == OptionsRead::UsageError)
        return UsageError("telvanor-cli label", read.error);
    // queued equals whether a MAC was given exactly when both or neither were given, and both
    // cases are refused.
    if (queued == !mac.empty())
        return UsageError("telvanor-cli label", "give either a MAC or --queued");
    // The Qt application is created only after the options pass, so help, version and usage errors
    // run without one.
    QCoreApplication app(argc, argv);
    const std::string noFolder = EnterCliFolder(dir, lang, g_App, stderr);
    if (!noFolder.empty())
        return kExitRefused;
    // Overrides are applied before the checks, so --label-printer makes up for an empty [Label]
    // Printer.
    if (printerText)
        g_App.m_strLabelPrinter = *printerText;
    if (templatePath)
        g_App.m_strLabelTemplate = *templatePath;
    if (g_App.m_strLabelPrinter.empty())
        return UsageError("telvanor-cli label",
                          "no label printer: [Label] Printer is empty and --label-printer "
                          "is not given");
    if (const std::string problem = LabelSettingsProblem(g_App); !problem.empty())
        return UsageError("telvanor-cli label", problem);
    CLabelPrinter printer(g_App);
    std::vector<tagLabelValues> labels;
    if (queued) {
        labels = printer.Queued();
    } else {
        tagLabelValues values;
        if (!printer.Made(mac, values)) {
            std::fprintf(stderr, "telvanor-cli label: no label was made for %s in %s\n", mac.c_str(),
                         g_App.PathInModuleDir(kLabelFolder).c_str());
            return kExitFailed;
        }
        labels.push_back(values);
    }
    int status = kExitOk;
    // A label that fails does not stop the rest: each outcome is printed and the status becomes
    // failed. An empty queue leaves the status at 0.
    for (const tagLabelValues& values : labels) {
        const tagLabelOutcome outcome = printer.PrintNow(values);
        std::printf("%s\n", LabelOutcomeText(outcome).c_str());
        if (!outcome.printed)
            status = kExitFailed;
    }
    return status;
}
