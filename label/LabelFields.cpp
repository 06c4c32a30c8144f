/*
 * Fills a label template by replacing each {FIELD} with the board's value, and refuses the whole
 * label when a field is unknown or a value holds a ZPL command prefix or a control character. It
 * also checks whether a scan names a board and turns the values into KEY=VALUE lines and back.
 * Escaped and Unescaped are a pair: they keep backslashes, newlines and carriage returns inside
 * one line, so ReadValuesText can split the text with getline.
 */
#include "LabelFields.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

// Uses only fields FillTemplate knows, so it fills whenever every value passes ValueProblem.
const char kDefaultLabelTemplate[] = "^XA\n"
                                     "^CI28\n"
                                     "^FO30,20^A0N,28,28^FDMAC {MAC}^FS\n"
                                     "^FO30,55^A0N,28,28^FDID {ID}^FS\n"
                                     "^FO30,95^BY2^BCN,70,N,N,N^FD{MAC_PLAIN}^FS\n"
                                     "^FO30,180^A0N,20,20^FD{STATION} {DATE} {TIME}^FS\n"
                                     "^XZ\n";

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Keeps only the hexadecimal digits, in lower case, so every MAC spelling reduces to the same
// text: "00-1A-2B" and "00:1a:2b" both give "001a2b".
std::string HexOnly(const std::string& s) {
    std::string out;
    for (char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trimmed(const std::string& s) {
    // A text of nothing but blanks has no first non-blank character and comes back empty.
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Why a value cannot go into the ZPL, or empty.
std::string ValueProblem(const std::string& field, const std::string& value) {
    // Only the values are checked, never the template, so the template's own ^ and ~ commands pass
    // through. An empty value passes.
    for (char c : value) {
        if (c == '^' || c == '~')
            return "the value of {" + field + "} holds '" + std::string(1, c) + "', a ZPL command prefix";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "the value of {" + field + "} holds a control character";
    }
    return std::string();
}

std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// A backslash at the very end has no character after it and is kept as it stands. An unknown
// escape keeps just the escaped character: "\x" gives "x".
std::string Unescaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::string MacPlain(const std::string& mac) {
    return HexOnly(mac);
}

bool ScanMatches(const std::string& scan, const std::string& mac, const std::string& id) {
    const std::string s = Trimmed(scan);
    if (s.empty())
        return false;
    // The ID is compared before the MAC's character check, so an ID holding any characters still
    // matches.
    if (!id.empty() && s == id)
        return true;
    // Only separators a MAC is written with may stand between the hexadecimal digits.
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '-' && c != '.')
            return false;
    // "001A.2B3C.4D5E" and "00:1a:2b:3c:4d:5e" both reduce to "001a2b3c4d5e" and match. An empty
    // MAC never matches, even though an empty scan was already refused.
    return !mac.empty() && HexOnly(s) == HexOnly(mac);
}

// On any refusal the returned zpl is empty, so a caller never gets a half-filled label. A '}' with
// no '{' before it is copied as plain text.
tagZpl FillTemplate(const std::string& text, const tagLabelValues& values) {
    tagZpl out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('{', i);
        if (open == std::string::npos) {
            out.zpl += text.substr(i);
            break;
        }
        out.zpl += text.substr(i, open - i);
        // The field ends at the first '}' after the '{', so "{A{B}" names the field "A{B", which
        // is refused as unknown.
        const size_t close = text.find('}', open);
        if (close == std::string::npos)
            return {std::string(), "the template has a '{' without its '}'"};
        const std::string field = text.substr(open + 1, close - open - 1);
        std::string value;
        if (field == "MAC")
            value = values.mac;
        else if (field == "MAC_PLAIN")
            value = MacPlain(values.mac);
        else if (field == "ID")
            value = values.id;
        else if (field == "LOT")
            value = values.lot;
        else if (field == "UNIT")
            value = values.unit > 0 ? std::to_string(values.unit) : std::string();
        else if (field == "STATION")
            value = values.station;
        else if (field == "DATE")
            value = values.date;
        else if (field == "TIME")
            value = values.time;
        else if (field.rfind("ITEM:", 0) == 0) {
            // The item's name is lower-cased before the lookup: {ITEM:Key} finds the item "key".
            // The error message keeps the name as the template wrote it.
            const auto it = values.items.find(Lower(field.substr(5)));
            if (it == values.items.end())
                return {std::string(), "the board has no item " + field.substr(5) + " for {" + field + "}"};
            value = it->second;
        } else {
            return {std::string(), "the template has an unknown field {" + field + "}"};
        }
        // The value is checked only after it has been chosen, so a derived value such as MAC_PLAIN
        // or UNIT is checked as well.
        if (std::string problem = ValueProblem(field, value); !problem.empty())
            return {std::string(), problem};
        out.zpl += value;
        i = close + 1;
    }
    return out;
}

std::string ValuesText(const tagLabelValues& v) {
    std::ostringstream out;
    // UNIT is written as a number, and attemptId and port are not written at all, so they do not
    // survive a round trip through the queue's file.
    out << "MAC=" << Escaped(v.mac) << "\nID=" << Escaped(v.id) << "\nLOT=" << Escaped(v.lot)
        << "\nUNIT=" << v.unit << "\nSTATION=" << Escaped(v.station) << "\nDATE=" << Escaped(v.date)
        << "\nTIME=" << Escaped(v.time) << "\n";
    for (const auto& [name, value] : v.items)
        out << "ITEM:" << Escaped(name) << "=" << Escaped(value) << "\n";
    return out.str();
}

bool ReadValuesText(const std::string& text, tagLabelValues& v) {
    std::istringstream in(text);
    std::string line;
    bool mac = false;
    // The fields are filled into v as they are read, without clearing it first. A field missing
    // from the text keeps v's earlier value, and a refused text may leave v partly changed.
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return false;
        // The line is split at its first '=', so a value may itself hold '='.
        const std::string key = line.substr(0, eq), value = Unescaped(line.substr(eq + 1));
        if (key == "MAC") {
            v.mac = value;
            mac = true;
        } else if (key == "ID")
            v.id = value;
        else if (key == "LOT")
            v.lot = value;
        else if (key == "UNIT")
            v.unit = std::atoll(value.c_str());
        else if (key == "STATION")
            v.station = value;
        else if (key == "DATE")
            v.date = value;
        else if (key == "TIME")
            v.time = value;
        else if (key.rfind("ITEM:", 0) == 0)
            v.items[Unescaped(key.substr(5))] = value;
        else
            return false;
    }
    // A text counts as read only when it held a MAC line, even if every other line was valid.
    return mac;
}
