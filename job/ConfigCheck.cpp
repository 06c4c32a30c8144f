/*
 * CheckConfig builds a report of how the tool reads the module folder's BurnConfig.ini, from two
 * views of it. The raw file, read through CProfileReader, shows which keys are actually written.
 * The BurnConfig filled by LoadBurnConfig and ParseItemLists shows the items a job would use.
 * Report lines give each known key's value, whether it came from the file or is a default, and the
 * parsed offset and key items. Warnings cover text read differently from how it was written,
 * truncation, unknown keys, bad item tokens, ambiguous or overlapping items, and item files the
 * job would refuse.
 */
#include "ConfigCheck.h"

#include "BurnCommand.h"
#include "BurnConfig.h"
#include "ControlIds.h"
#include "DeviceInfo.h"
#include "Entries.h"
#include "ExtraItems.h"
#include "ItemFileCheck.h"
#include "ItemRanges.h"
#include "ProfileReader.h"
#include "SafeFile.h"
#include "StrUtil.h"
#include "TextTables.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

const char kSection[] = "BurnConfig";
const char kPoolSection[] = "Pool";

// Every key the tool reads; a text key's buffer holds one byte less than `buffer` of its value.
struct KeyInfo {
    const char* section;
    const char* name;
    bool isInt;
    int def;
    // Only text keys set this. Integer keys leave it 0, and the truncation check subtracts 1 from
    // it only for text keys, so the unsigned value never wraps.
    std::size_t buffer = 0;
};

// This table drives both the per-key report and the unknown-key warnings, so a key the tool reads
// but this table lacks is reported as not read. Only the [BurnConfig] and [Pool] sections are
// scanned for unknown keys.
const KeyInfo kKeys[] = {{kSection, "IsCA", true, 0},
                         {kSection, "BoardType", true, 0},
                         {kSection, "MacBurnFlashType", true, 0},
                         {kSection, "MacBurnAddress", true, 0},
                         {kSection, "AppLanguage", true, 2},
                         {kSection, "ExtraInfo", false, 0, 8192},
                         {kSection, "CfgName", false, 0, 8192},
                         {kSection, "VerifyAfterWrite", true, 0},
                         {kPoolSection, "Pool", false, 0, 4096},
                         {kPoolSection, "Lot", false, 0, 256},
                         {"Station", "Name", false, 0, 256}};

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// An integer key reads exactly what was written when the whole text is one number of the profile
// reader's syntax (sign, then "0x" and hex digits or decimal digits) within 32 bits.
bool IntReadsAsWritten(const std::string& text) {
    // A sign is skipped and does not count against the range: "-5" passes, while "-", "0x" and
    // "0x1G" fail. "0xFFFFFFFF" builds 4294967295 and passes; "4294967296" fails on its last
    // digit.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const bool hex = text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X');
    if (hex)
        i += 2;
    if (i == text.size())
        return false;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (hex ? !IsHexDigit(c) : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * (hex ? 16 : 10) +
                std::uint64_t(std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        // The value is checked after every digit, so it is at most 0xFFFFFFFF before the next
        // multiply and can never overflow 64 bits.
        if (value > 0xFFFFFFFFull)
            return false;
    }
    return true;
}

// The offset text of an ExtraInfo token has digits as C reads them ("0x" alone has none).
bool OffsetHasDigits(const std::string& text) {
    // Leading whitespace and a sign are skipped as C's number parsing skips them. Only the first
    // digit is looked at, so "12abc" counts as having digits, while "0xg" and "abc" do not.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        return text.size() > i + 2 && IsHexDigit(text[i + 2]);
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

// Why a file item's file cannot be used; empty when it can. The same check as the job's before it
// sends anything (CheckItemFiles).
std::string FileProblem(const std::string& path) {
    // An empty path is reported before any file check. The return after the switch covers a fault
    // value the switch does not name.
    if (path.empty())
        return "names no file";
    switch (CheckRegularFile(path, kMaxItemFileBytes)) {
    case FileFault::None:
        return std::string();
    case FileFault::Missing:
        return "does not exist";
    case FileFault::NotRegular:
        return "is not a regular file";
    case FileFault::Unreadable:
        return "cannot be read";
    case FileFault::TooLarge:
        return "is larger than " + std::to_string(kMaxItemFileBytes) + " bytes";
    }
    return std::string();
}

} // namespace

tagConfigReport CheckConfig(const std::string& dir) {
    tagConfigReport report;
    BurnConfig config;
    config.m_strModuleDir = dir;
    const std::string path = config.PathInModuleDir("BurnConfig.ini");
    FileFault fault = FileFault::None;
    const CProfileReader ini = CProfileReader::FromFile(path, &fault);
    LoadBurnConfig(config);
    ParseItemLists(config);
    auto warn = [&](const std::string& text) { report.aWarnings.push_back(text); };

    // A missing file is not a warning, only a line, since every key then simply takes its default.
    // Any other read fault is described by ConfigProblemText.
    if (fault == FileFault::Missing)
        report.aLines.push_back(path + ": not found; every key has its default");
    else if (fault != FileFault::None)
        warn(ConfigProblemText(config));
    else if (!ini.HasSection(kSection))
        warn(path + " has no [BurnConfig] section: every key has its default");
    else
        report.aLines.push_back(path + ":");

    // The raw text is looked up case-insensitively, which tells a key written with an empty value
    // apart from one not written at all.
    auto written = [&](const KeyInfo& k) -> std::optional<std::string> {
        for (const auto& [key, value] : ini.Keys(k.section))
            if (tv::EqualsNoCase(key, k.name))
                return value;
        return std::nullopt;
    };
    for (const KeyInfo& k : kKeys) {
        const std::optional<std::string> raw = written(k);
        // The shown value is what the tool reads: the integer after GetInt with its default, or
        // the text cut to the key's buffer.
        const std::string value = k.isInt ? std::to_string(ini.GetInt(k.section, k.name, k.def))
                                          : "\"" + ini.GetString(k.section, k.name, "", k.buffer) + "\"";
        report.aLines.push_back(std::string(k.name) + " = " + value +
                                (raw ? " (from the file)" : " (default)"));
        if (!raw)
            continue;
        // The warning shows the number GetInt actually yields for the written text, so the
        // operator sees the value the tool will use.
        if (k.isInt && !IntReadsAsWritten(*raw))
            warn(std::string(k.name) + "=" + *raw + " is read as " +
                 std::to_string(ini.GetInt(k.section, k.name, k.def)));
        if (!k.isInt && raw->size() > k.buffer - 1)
            warn(std::string(k.name) + " is " + std::to_string(raw->size()) + " bytes long: only its first " +
                 std::to_string(k.buffer - 1) + " are read");
    }
    for (const char* section : {kSection, kPoolSection})
        for (const auto& [key, value] : ini.Keys(section))
            if (std::none_of(std::begin(kKeys), std::end(kKeys), [&](const KeyInfo& k) {
                    return tv::EqualsNoCase(k.section, section) && tv::EqualsNoCase(key, k.name);
                }))
                warn("unknown key " + key + "=" + value + " in [" + section + "]: it is not read");

    // The offset items as parsed, and the tokens' own problems.
    for (std::size_t i = 0; i < config.m_aExtraInfo.size(); ++i) {
        const tagExtraInfo& item = config.m_aExtraInfo[i];
        report.aLines.push_back(
            "  offset item " + OffsetItemName(config, i) + ": " +
            (item.IsOperatorEntered() ? "entered by the operator" : "value \"" + item.strValue + "\""));
    }
    int entered = 0;
    // Each token without ':' is one the operator enters. entered is counted only for such tokens,
    // through short-circuiting, and every one past kMaxOffsetInputs gets its own warning. Other
    // tokens have the text before ':' checked, while a colon-less token within the limit has its
    // whole text checked.
    for (const std::string& token : SplitTokens(config.m_strExtraInfoText)) {
        const std::size_t colon = token.find(':');
        if (colon == std::string::npos && ++entered > kMaxOffsetInputs)
            warn("ExtraInfo item \"" + token + "\" is ignored: at most " + std::to_string(kMaxOffsetInputs) +
                 " offset items are entered by the operator");
        else if (!OffsetHasDigits(token.substr(0, colon)))
            warn("ExtraInfo item \"" + token + "\" has no digits in its offset: it is read as offset 0");
    }
    // ';' ends a comment only at the start of a line: inside a list it is part of the item.
    for (const auto& [key, text] :
         {std::pair{"ExtraInfo", &config.m_strExtraInfoText}, std::pair{"CfgName", &config.m_strCfgNameText}})
        for (const std::string& token : SplitTokens(*text))
            if (token.find(';') != std::string::npos) {
                // The suggested form is the token with every ';' turned into '|', showing how it
                // would split into separate items.
                std::string split = token;
                std::replace(split.begin(), split.end(), ';', '|');
                warn(std::string(key) + " item \"" + token +
                     "\" contains ';', which does not separate items: it is read as one item (items are "
                     "separated by '|', as in " +
                     split + ")");
            }
    for (const tagExtra& item : config.m_aExtra)
        report.aLines.push_back(
            "  key item " + item.strName + ": " +
            (item.IsOperatorEntered() ? "entered by the operator" : "value \"" + item.strValue + "\""));
    // The block holds NAME=VALUE pairs: a name twice, or a name with '=' in it, reads ambiguously.
    const std::vector<std::string> pairs = KeyEntries(config, tagBurnEntries());
    // pairs[i] is taken as item i's NAME=VALUE pair, built with empty entries, and its key is the
    // text before the first '='.
    for (std::size_t i = 0; i < config.m_aExtra.size(); ++i) {
        const std::string& name = config.m_aExtra[i].strName;
        if (name.find('=') != std::string::npos)
            warn("CfgName item name \"" + name + "\" contains '=': its pair " + pairs[i] +
                 " reads as the key " + pairs[i].substr(0, pairs[i].find('=')));
        const std::string key = pairs[i].substr(0, pairs[i].find('='));
        // Only earlier items are compared, and the break stops at the first match, so each later
        // duplicate is warned once.
        for (std::size_t j = 0; j < i; ++j)
            if (pairs[j].substr(0, pairs[j].find('=')) == key) {
                warn("CfgName items \"" + config.m_aExtra[j].strName + "\" and \"" + name +
                     "\" both write the key " + key + ": the device info block holds it twice");
                break;
            }
    }

    // Overlaps as the burn command refuses them, with an empty ID and empty entries: an operator-entered
    // offset item takes at least its zero byte.
    const tagBurnEntries none;
    // An operator-entered item counts 1 byte, its zero byte, since its value is unknown here;
    // other items count the data size of their configured value.
    std::vector<std::uint64_t> sizes;
    const std::vector<std::string> values = OffsetValues(config, none);
    for (std::size_t i = 0; i < values.size(); ++i)
        sizes.push_back(config.m_aExtraInfo[i].IsOperatorEntered() ? 1 : OffsetItemDataSize(values[i]));
    for (const std::string& fault : FindItemRangeFaults(config, sizes))
        warn(fault);
    const std::string overlap = FindItemOverlap(
        config, DeviceInfoBlockLength("", KeyEntries(config, none), !config.m_aExtra.empty()), sizes);
    if (!overlap.empty())
        warn(overlap);

    if (const std::string text = CaBootFileAbsentText(config); !text.empty())
        warn(text);

    std::error_code ec;
    // The error_code form keeps a failure to get the folder from throwing; the hint then names an
    // empty folder.
    const std::string cwd = std::filesystem::current_path(ec).string();
    for (std::size_t i = 0; i < config.m_aExtraInfo.size(); ++i) {
        const tagExtraInfo& item = config.m_aExtraInfo[i];
        // Only file references of configured offset items are checked, the same files the job
        // opens before it sends anything.
        if (item.IsOperatorEntered() || !IsFileReference(item.strValue))
            continue;
        const std::string file = FileReferencePath(item.strValue);
        const std::string problem = FileProblem(file);
        if (problem.empty())
            continue;
        std::string where;
        // The folder hint is added only for relative paths, which are resolved against the current
        // folder.
        if (!file.empty() && std::filesystem::path(file).is_relative())
            where = " (looked up relative to the current folder " + cwd + ", where the tool runs)";
        warn("the file \"" + file + "\" of " + OffsetItemName(config, i) + " " + problem + where);
    }
    return report;
}
