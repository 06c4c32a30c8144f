/*
 * Turns the operator's entries into the values a burn writes: key items become NAME=VALUE pairs,
 * offset items become plain values, each in the configuration's order. Fixed items take their
 * value from the configuration, and operator-entered items take the next entry in turn. The
 * entries can also be checked for control characters.
 */
#include "Entries.h"

#include "ExtraItems.h"
#include "StrUtil.h"

namespace {

// The value of the n-th operator-entered item; a snapshot shorter than the list gives empty parts.
std::string EnteredValue(const std::vector<tagItemParts>& parts, std::size_t n) {
    return n < parts.size() ? parts[n].strString + parts[n].strNumber : std::string();
}

} // namespace

bool HasControlCharacter(const tagBurnEntries& entries) {
    auto has = [](const std::string& text) { return tv::HasControlCharacter(text); };
    if (has(entries.strIdString) || has(entries.strIdNumber))
        return true;
    // Both item lists are checked, and both parts of every entry in them.
    for (const auto* list : {&entries.aOffsetParts, &entries.aKeyParts})
        for (const tagItemParts& parts : *list)
            if (has(parts.strString) || has(parts.strNumber))
                return true;
    return false;
}

std::vector<std::string> KeyEntries(const BurnConfig& config, const tagBurnEntries& entries) {
    std::vector<std::string> pairs;
    // n counts only operator-entered items, so with items fixed, entered, entered, the parts 0 and
    // 1 go to the second and third item.
    std::size_t n = 0;
    for (const tagExtra& item : config.m_aExtra) {
        const std::string value =
            item.IsOperatorEntered() ? EnteredValue(entries.aKeyParts, n++) : item.strValue;
        // Only the name is upper-cased, and only in ASCII; the whole pair is trimmed, not the name
        // and value apart.
        pairs.push_back(tv::Trim(tv::ToUpperAscii(item.strName) + "=" + value));
    }
    return pairs;
}

std::vector<std::string> OffsetValues(const BurnConfig& config, const tagBurnEntries& entries) {
    std::vector<std::string> values;
    std::size_t n = 0;
    for (const tagExtraInfo& item : config.m_aExtraInfo)
        values.push_back(item.IsOperatorEntered() ? EnteredValue(entries.aOffsetParts, n++) : item.strValue);
    return values;
}
