/*
 * Builds option-table rows whose take callbacks write straight into the caller's variables, then
 * walks the arguments once in ReadOptions. Each option is matched by exact name and its value is
 * handed to take. The rows hold references to their targets, so those variables must outlive every
 * ReadOptions call on the table. The remaining helpers turn argv into strings, print the usage
 * error and version lines, and parse bounded whole numbers.
 */
#include "OptionTable.h"

#include "Version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Linear scan where the first match wins, so a later row with a duplicate name is never reached.
const tagOption* Find(const std::vector<tagOption>& table, const std::string& name) {
    for (const tagOption& option : table)
        if (name == option.name)
            return &option;
    return nullptr;
}

// A value kept only when it is not empty (std::string or std::optional<std::string> target).
template <typename Target> tagOption NamedValue(const char* name, const char* valueName, Target& target) {
    // name and valueName are kept as raw pointers, so they must live as long as the row, which
    // string literals do. On an empty value the target is left untouched.
    return {name, valueName, [name, valueName, &target](const std::string& value) {
                std::string refusal = EmptyNameRefusal(name, valueName, value);
                if (refusal.empty())
                    target = value;
                return refusal;
            }};
}

} // namespace

tagOption SwitchOption(const char* name, bool& target) {
    // The value is ignored; ReadOptions passes an empty one for a switch.
    return {name, nullptr, [&target](const std::string&) {
                target = true;
                return std::string();
            }};
}

tagOption TextOption(const char* name, const char* valueName, std::string& target) {
    // Each occurrence overwrites the target, so "--x a --x b" leaves "b".
    return {name, valueName, [&target](const std::string& value) {
                target = value;
                return std::string();
            }};
}

tagOption TextOption(const char* name, const char* valueName, std::optional<std::string>& target) {
    return {name, valueName, [&target](const std::string& value) {
                target = value;
                return std::string();
            }};
}

tagOption ListOption(const char* name, const char* valueName, std::vector<std::string>& target) {
    return {name, valueName, [&target](const std::string& value) {
                // Repeated occurrences accumulate in the order given.
                target.push_back(value);
                return std::string();
            }};
}

std::string EmptyNameRefusal(const char* name, const char* valueName, const std::string& value) {
    // For example, name "--lot", valueName "LOT" and value "" give "--lot needs a LOT, not an
    // empty text".
    return value.empty() ? std::string(name) + " needs a " + valueName + ", not an empty text"
                         : std::string();
}

tagOption NameOption(const char* name, const char* valueName, std::string& target) {
    return NamedValue(name, valueName, target);
}

tagOption NameOption(const char* name, const char* valueName, std::optional<std::string>& target) {
    return NamedValue(name, valueName, target);
}

tagOptionsRead ReadOptions(const std::vector<tagOption>& table, const std::vector<std::string>& args,
                           std::size_t first,
                           const std::function<std::string(const std::string&)>& positional) {
    auto usage = [](std::string error) { return tagOptionsRead{OptionsRead::UsageError, std::move(error)}; };
    auto takePositional = [&](const std::string& arg) -> std::string {
        if (!positional)
            return "unexpected argument '" + arg + "'";
        return positional(arg);
    };
    bool optionsEnded = false;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument, a lone "-", anything not starting with '-' and everything after "--"
        // are positional.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            const std::string error = takePositional(arg);
            if (!error.empty())
                return usage(error);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Checked before the table, so a table cannot take over -h or --help.
        if (arg == "--help" || arg == "-h")
            return {OptionsRead::Help, std::string()};
        if (arg == "--version" && !Find(table, arg))
            return {OptionsRead::Version, std::string()};
        // '=' splits only arguments that start with "--", at the first '='. "--port=COM3" gives
        // name "--port", and "--a=b=c" gives value "b=c". "-p=3" keeps the '=' in its name and is
        // unknown unless the table has exactly that name.
        const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, eq);
        const tagOption* option = Find(table, name);
        if (!option)
            return usage("unknown option '" + name + "'");
        std::string value;
        // A switch written with '=' is refused, even "--verbose=" with nothing after it.
        if (!option->valueName) {
            if (eq != std::string::npos)
                return usage(name + " takes no value");
        } else if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, so "--lot --help"
            // sets the lot to "--help".
            value = args[++i];
        } else {
            return usage(name + " needs a value (" + option->valueName + ")");
        }
        const std::string error = option->take(value);
        if (!error.empty())
            return usage(error);
    }
    // A default tagOptionsRead is Ok with an empty error.
    return {};
}

std::vector<std::string> ArgumentList(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // argv[0] is included; ReadOptions' first argument decides where reading starts.
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

int UsageError(const char* program, const std::string& error) {
    std::fprintf(stderr, "%s: %s; see %s --help\n", program, error.c_str(), program);
    return kExitUsage;
}

int ShowVersion(const char* program) {
    std::printf("%s %s\n", program, kProgramVersion);
    return 0;
}

bool ReadWholeNumber(const std::string& text, long long low, long long high, long long& out) {
    // digits leaves out one leading '-'. A lone "-" therefore has 0 digits and fails, and "+5" or
    // " 5" fail on their non-digit character.
    const std::size_t digits = text.size() - (!text.empty() && text[0] == '-');
    if (digits == 0 || text.find_first_not_of("0123456789", text.size() - digits) != std::string::npos)
        return false;
    // errno is cleared so an overflow is seen: strtoll sets ERANGE for "99999999999999999999",
    // which is refused rather than clamped.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < low || value > high)
        return false;
    out = value;
    return true;
}
