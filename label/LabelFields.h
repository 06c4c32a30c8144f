// A label's values and its ZPL: the template's fields filled in, where no value may bring in a
// command of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// What goes on one board's label, as it was written into the board (local 8-bit texts).
struct tagLabelValues {
    std::string mac; // as burnt, "00:1a:2b:3c:4d:5e"
    std::string id;
    std::map<std::string, std::string> items; // key items by lower-case name, offset items as "0x800"
    std::string lot;
    std::int64_t unit = 0; // 0: no lot
    std::string station;
    std::string date, time; // "YYYY-MM-DD", "HH:MM:SS", local time of the board's end
    std::string attemptId;  // the board's attempt in the trace (not kept with a queued label)
    std::string port;       // the serial port the board was written on (not kept either)
};

// The MAC in lower-case hexadecimal without separators ("001a2b3c4d5e"): the label's file name.
std::string MacPlain(const std::string& mac);

// The scanned text names this board: its MAC in any common form (colons, dashes, dots, none, either
// case) or its ID exactly, spaces around the scan ignored.
bool ScanMatches(const std::string& scan, const std::string& mac, const std::string& id);

// The template shipped with the program, used when [Label] Template is empty.
extern const char kDefaultLabelTemplate[];

struct tagZpl {
    std::string zpl;   // the filled template; empty when refused
    std::string error; // why the label was refused (English, names the field)
};

// Fills {MAC}, {MAC_PLAIN}, {ID}, {ITEM:name}, {LOT}, {UNIT}, {STATION}, {DATE}, {TIME}. A value
// holding ^ or ~ (ZPL's command prefixes) or a control character is refused, as is an unknown field
// or an item the board does not have: a label is never printed with commands from a value.
tagZpl FillTemplate(const std::string& text, const tagLabelValues& values);

// The values as lines KEY=VALUE (the queue's file), and back; false when a line is not of that form.
std::string ValuesText(const tagLabelValues& values);
bool ReadValuesText(const std::string& text, tagLabelValues& values);
