#include "CheckConfig.h"

#include "BurnConfig.h"
#include "ConfigCheck.h"
#include "OptionTable.h"
#include "TextTables.h"

#include <cstdio>

namespace {

const char kCheckConfigUsage[] =
    "Usage: telvanor-cli check-config [--dir DIR]\n"
    "Prints every key of BurnConfig.ini in the program folder DIR as the tool reads it, and a warning\n"
    "for each suspicious point. Exit status: 0 no warning, 1 warnings, 64 a usage error.\n";

} // namespace

int RunCheckConfig(int argc, char** argv, const std::string& defaultDir) {
    std::string dir = defaultDir;
    const std::vector<tagOption> table = {{"--dir", "DIR", [&dir](const std::string& value) {
                                               dir = value;
                                               return std::string();
                                           }}};
    const tagOptionsRead read = ReadOptions(table, ArgumentList(argc, argv), 2);
    if (read.result == OptionsRead::Help) {
        std::fputs(kCheckConfigUsage, stdout);
        return 0;
    }
    if (read.result == OptionsRead::UsageError)
        return UsageError("telvanor-cli check-config", read.error, kCheckConfigUsage);
    // Item names and overlap texts in the language the window would open in.
    BurnConfig config;
    config.m_strModuleDir = dir;
    LoadBurnConfig(config);
    ChooseStartLanguage(config.m_nAppLanguage);
    const tagConfigReport report = CheckConfig(dir);
    for (const std::string& line : report.aLines)
        std::printf("%s\n", line.c_str());
    for (const std::string& warning : report.aWarnings)
        std::printf("Warning: %s\n", warning.c_str());
    return report.aWarnings.empty() ? 0 : 1;
}
