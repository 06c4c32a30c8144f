/*
 * Enters the folder for a command line tool and provides two text helpers. The folder is entered
 * in a fixed order: find it, load BurnConfig.ini, choose the language, then print the notice.
 */
#include "CliFolder.h"

#include "BurnConfig.h"
#include "DataFolder.h"
#include "IdentityPool.h"
#include "TextTables.h"

std::string EnterCliFolder(const std::optional<std::string>& dir, const std::string& lang, BurnConfig& config,
                           std::FILE* text) {
    const tagDataFolder folder = FindDataFolder(dir);
    if (folder.bNoFolder) {
        // Without a folder there is no configuration to take the language from.
        ChooseStartLanguage(lang == "zh" ? 1 : 2);
        const std::string why = DataFolderProblem(folder);
        std::fprintf(stderr, "Error: %s\n", why.c_str());
        return why;
    }
    config.m_strModuleDir = folder.strDir;
    LoadBurnConfig(config);
    // This must come after LoadBurnConfig, since without --lang the language comes from the loaded
    // AppLanguage.
    ChooseStartLanguage(lang.empty() ? config.m_nAppLanguage : (lang == "zh" ? 1 : 2));
    const std::string notice = DataFolderNotice(folder);
    if (!notice.empty()) {
        std::fprintf(text, "%s\n", notice.c_str());
        std::fflush(text);
    }
    return std::string();
}

std::string PoolUrlOrDefault(const std::string& given) {
    return given.empty() ? std::string(kDefaultPoolUrl) : given;
}

std::string ShellWord(const std::string& text) {
    // An empty text is never plain, so it becomes '' and still counts as a shell word.
    const bool plain =
        !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789@%+=:,./_-") == std::string::npos;
    if (plain)
        return text;
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
