/*
 * Implements the check-config command: it reads its options, enters the folder that burn uses,
 * runs the configuration check on that folder, and prints each line of the report and then each
 * warning. Options are read before any Qt object exists, so help, version and usage errors return
 * early. The exit status depends only on whether the report holds warnings.
 */
#include "CheckConfig.h"

#include "BurnConfig.h"
#include "CliFolder.h"
#include "ConfigCheck.h"
#include "OptionTable.h"
#include "TextTables.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// The exit statuses listed here must stay in step with the values RunCheckConfig returns.
const char kCheckConfigUsage[] =
    "Usage: telvanor-cli check-config [--dir DIR] [--lang en|zh]\n"
    "Prints every key of BurnConfig.ini as the tool reads it, and a warning for each suspicious point.\n"
    "The file is looked for where burn and the window look: in --dir DIR, else in the program's folder,\n"
    "or in the user's data folder when the program is installed or its folder cannot be written (a\n"
    "line at the start names it then). Exit status: 0 no warning, 1 warnings, 2 there is no folder for\n"
    "the files, 64 a usage error.\n";

} // namespace

int RunCheckConfig(int argc, char** argv) {
    std::optional<std::string> dir;
    std::string lang;
    const std::vector<tagOption> table = {NameOption("--dir", "DIR", dir),
                                          {"--lang", "en|zh", [&lang](const std::string& value) {
                                               lang = value;
                                               return value == "en" || value == "zh"
                                                          ? std::string()
                                                          : std::string("--lang takes en or zh");
                                           }}};
    // The 2 skips argv[0] and the command word at argv[1].
    const tagOptionsRead read = ReadOptions(table, ArgumentList(argc, argv), 2);
    if (read.result == OptionsRead::Help) {
        std::fputs(kCheckConfigUsage, stdout);
        return 0;
    }
    if (read.result == OptionsRead::Version)
        return ShowVersion("telvanor-cli");
    if (read.result == OptionsRead::UsageError)
        return UsageError("telvanor-cli check-config", read.error);
    // The application is built only once the options are valid, and it lives to the end of the
    // function, covering both the folder lookup and the check.
    QCoreApplication app(argc, argv);
    // The folder burn uses; item names and overlap texts in the language the window would open in.
    BurnConfig config;
    // A non-empty result is the problem, already printed on standard error. No configuration was
    // read, so the command exits with 2.
    if (!EnterCliFolder(dir, lang, config, stdout).empty())
        return 2;
    const tagConfigReport report = CheckConfig(config.m_strModuleDir);
    for (const std::string& line : report.aLines)
        std::printf("%s\n", line.c_str());
    for (const std::string& warning : report.aWarnings)
        std::printf("Warning: %s\n", warning.c_str());
    // The printed lines have no effect on the status: any warning gives 1.
    return report.aWarnings.empty() ? 0 : 1;
}
