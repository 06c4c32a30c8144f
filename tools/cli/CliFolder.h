// The folder every telvanor-cli command works in (burn, station runs, check-config, the pool
// commands): found by the one rule the window follows too (FindDataFolder), entered the same way.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct BurnConfig;

// Finds the folder (--dir when given), reads BurnConfig.ini from it into config, chooses the
// language (lang "en" or "zh", empty: AppLanguage) and prints the folder notice, once, on text.
// Returns the problem when there is no folder for the files (printed on standard error as
// "Error: ..."); then nothing was read.
std::string EnterCliFolder(const std::optional<std::string>& dir, const std::string& lang, BurnConfig& config,
                           std::FILE* text);

// The pool a command uses: --pool as given, else sqlite:TelvanorPool.db in the folder.
std::string PoolUrlOrDefault(const std::string& given);

// The text quoted for a POSIX shell when it holds anything but plain characters, so a printed
// command can be copied as it stands.
std::string ShellWord(const std::string& text);
