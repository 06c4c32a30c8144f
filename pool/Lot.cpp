#include "Lot.h"

#include "IdValue.h"
#include "MacValue.h"
#include "StrUtil.h"
#include "TextTables.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::uint64_t kMacMask = 0xFFFFFFFFFFFFull;
constexpr std::uint64_t kGroupBit = 1ull << 40; // lowest bit of the first octet
constexpr std::size_t kMaxLotName = 64;

// Wide enough for 10^20 and 16^20: the widest number part and the powers of its base.
using Wide = unsigned __int128;

unsigned Base(bool hex) {
    return hex ? 16 : 10;
}

Wide Power(unsigned base, unsigned n) {
    Wide r = 1;
    while (n-- > 0)
        r *= base;
    return r;
}

std::uint64_t NumberValue(const std::string& digits, bool hex) {
    return tv::ReadCUnsigned64(digits, int(Base(hex)));
}

// A hexadecimal lot keeps the case the operator typed: the first number's letters, or the last
// number's when the first has none. Without letters, or with both cases, lower case.
bool HexUpper(const PoolLot& lot) {
    for (const std::string* typed : {&lot.idFirst, &lot.idLast}) {
        const bool upper = typed->find_first_of("ABCDEF") != std::string::npos;
        const bool lower = typed->find_first_of("abcdef") != std::string::npos;
        if (upper || lower)
            return upper && !lower;
    }
    return false;
}

// v in at least `digits` digits (leading zeros); a longer number keeps all of its digits.
std::string NumberText(std::uint64_t v, bool hex, bool upper, std::size_t digits) {
    std::string text = hex ? tv::Format(upper ? "%llX" : "%llx", static_cast<unsigned long long>(v))
                           : tv::Format("%llu", static_cast<unsigned long long>(v));
    if (text.size() < digits)
        text.insert(0, digits - text.size(), '0');
    return text;
}

std::uint64_t LastMacOf(const PoolLot& lot) {
    return lot.macFirst + (lot.size - 1) * lot.step;
}

bool RangesMeet(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
    return a0 <= b1 && b0 <= a1;
}

// The value of text's digits in the base, case ignored; nothing when a character is not one.
std::optional<Wide> DigitsValue(std::string_view text, bool hex) {
    Wide v = 0;
    for (char c : text) {
        const char l = char(c | 0x20);
        const int d = c >= '0' && c <= '9' ? c - '0' : hex && l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
        if (d < 0)
            return std::nullopt;
        v = v * Base(hex) + unsigned(d);
    }
    return v;
}

// A lot's IDs of one length: the string part, then the numbers lo to hi in `digits` digits. A lot
// without a number part is one run of no digits: the same ID on every unit.
struct IdRun {
    std::string text;
    unsigned digits = 0;
    bool hex = false, upper = false;
    std::uint64_t lo = 0, hi = 0;
};

std::vector<IdRun> IdRuns(const PoolLot& lot) {
    if (!lot.HasIdNumber())
        return {IdRun{lot.idString}};
    std::vector<IdRun> runs;
    std::uint64_t lo = NumberValue(lot.idFirst, lot.hex);
    const std::uint64_t hi = lo + (lot.size - 1);
    // A number that outgrows the first one's width renders longer (the checks refuse such a lot,
    // but the rule is the renderer's, so the comparison follows it).
    for (unsigned digits = unsigned(lot.idFirst.size());; ++digits) {
        const Wide top = Power(Base(lot.hex), digits) - 1;
        const std::uint64_t end = top < hi ? std::uint64_t(top) : hi;
        runs.push_back({lot.idString, digits, lot.hex, HexUpper(lot), lo, end});
        if (end == hi)
            return runs;
        lo = end + 1;
    }
}

// Strings of n decimal digits, in text order: read in decimal or in hexadecimal they both grow
// with that order, so the strings whose hexadecimal reading lies in [lo, hi] are those whose
// decimal reading lies in one interval, found digit by digit. n is at most 16.
std::optional<std::pair<std::uint64_t, std::uint64_t>> DecimalReadings(bool hex, std::uint64_t lo,
                                                                       std::uint64_t hi, unsigned n) {
    const std::uint64_t all = std::uint64_t(Power(10, n) - 1);
    if (!hex)
        return lo <= std::min(hi, all) ? std::optional(std::pair(lo, std::min(hi, all))) : std::nullopt;
    const Wide hexTop = Power(16, n) - 1;
    if (lo > hexTop)
        return std::nullopt;
    auto digitsOf = [n](std::uint64_t v) {
        std::vector<unsigned> d(n);
        for (unsigned i = n; i-- > 0; v >>= 4)
            d[i] = unsigned(v & 15);
        return d;
    };
    auto decimal = [](const std::vector<unsigned>& d) {
        std::uint64_t v = 0;
        for (unsigned x : d)
            v = v * 10 + x;
        return v;
    };
    // The least: lo's digits up to its first letter, that prefix raised by one, zeros after.
    std::vector<unsigned> least = digitsOf(lo);
    const auto letter = std::find_if(least.begin(), least.end(), [](unsigned d) { return d > 9; });
    if (letter != least.end()) {
        std::fill(letter, least.end(), 0u);
        auto at = letter;
        for (;;) {
            if (at == least.begin())
                return std::nullopt; // every digit before the letter is already 9
            --at;
            if (*at < 9) {
                ++*at;
                break;
            }
            *at = 0;
        }
    }
    // The most: hi's digits up to its first letter, nines from there.
    std::vector<unsigned> most = digitsOf(hi > hexTop ? std::uint64_t(hexTop) : hi);
    std::fill(std::find_if(most.begin(), most.end(), [](unsigned d) { return d > 9; }), most.end(), 9u);
    const std::uint64_t first = decimal(least), last = decimal(most);
    return first <= last ? std::optional(std::pair(first, last)) : std::nullopt;
}

// The first ID both runs render, letter case ignored; nothing when they share none.
std::optional<std::string> SharedId(const IdRun& a, const IdRun& b) {
    if (a.text.size() + a.digits != b.text.size() + b.digits)
        return std::nullopt;
    // x's number starts under y's string part (or where it starts) and ends with y's number.
    const bool aShorter = a.text.size() <= b.text.size();
    const IdRun& x = aShorter ? a : b;
    const IdRun& y = aShorter ? b : a;
    if (!tv::StartsWithNoCase(y.text, x.text))
        return std::nullopt;
    const std::optional<Wide> head = DigitsValue(std::string_view(y.text).substr(x.text.size()), x.hex);
    if (!head)
        return std::nullopt;
    // The values x's numbers that start with that head leave in their last n digits.
    const unsigned n = y.digits;
    const Wide scale = Power(Base(x.hex), n), offset = *head * scale;
    if (x.hi < offset || x.lo >= offset + scale)
        return std::nullopt;
    const std::uint64_t tailLo = x.lo > offset ? std::uint64_t(x.lo - offset) : 0;
    const std::uint64_t tailHi = std::uint64_t(std::min<Wide>(x.hi - offset, scale - 1));
    if (x.hex == y.hex || n == 0) {
        const std::uint64_t lo = std::max(tailLo, y.lo), hi = std::min(tailHi, y.hi);
        if (lo > hi)
            return std::nullopt;
        return y.text + (n == 0 ? std::string() : NumberText(lo, y.hex, y.upper, n));
    }
    // One decimal, one hexadecimal: the last n characters are decimal digits that read as a number
    // of each range in its own base.
    const auto inX = DecimalReadings(x.hex, tailLo, tailHi, n), inY = DecimalReadings(y.hex, y.lo, y.hi, n);
    if (!inX || !inY || std::max(inX->first, inY->first) > std::min(inX->second, inY->second))
        return std::nullopt;
    return y.text + NumberText(std::max(inX->first, inY->first), false, false, n);
}

} // namespace

std::optional<std::uint64_t> ParseMacValue(const std::string& text) {
    const std::string mac = tv::Trim(text);
    if (mac.empty() || !IsValidMac(mac))
        return std::nullopt;
    std::string digits;
    for (char c : mac)
        if (c != ':')
            digits += c;
    return tv::ReadCUnsigned64(digits, 16);
}

std::string FormatMacValue(std::uint64_t value) {
    return MacBurnForm(tv::Format("%012llx", static_cast<unsigned long long>(value & kMacMask)));
}

std::string CheckLot(PoolLot& lot) {
    if (lot.name.empty() || lot.name.size() > kMaxLotName || tv::HasControlCharacter(lot.name))
        return tv::FormatRuntime(Txt(strPoolBadLotName), lot.name.c_str());
    // A line break would go into the flash and forge a line of the record file.
    if (tv::HasControlCharacter(lot.idString))
        return Txt(strPoolIdControl);
    if (lot.step != 1 && lot.step != 2)
        lot.step = 1;
    if (lot.macFirst > kMacMask || lot.macLast > kMacMask || lot.macLast < lot.macFirst)
        return Txt(strPoolMacRange);
    std::uint64_t size = (lot.macLast - lot.macFirst) / lot.step + 1;
    if (lot.HasIdNumber() || !lot.idLast.empty()) {
        for (const std::string* part : {&lot.idFirst, &lot.idLast})
            if (part->empty() || ClassifyIdNumber(*part, lot.hex) != IdCheck::Ok)
                return Txt(strPoolIdRange);
        const std::uint64_t first = NumberValue(lot.idFirst, lot.hex);
        const std::uint64_t last = NumberValue(lot.idLast, lot.hex);
        // The width is the first number's: a last number with more digits would wrap within it.
        if (last < first || NumberText(last, lot.hex, false, 0).size() > lot.idFirst.size())
            return Txt(strPoolIdRange);
        if (last - first < size - 1)
            size = last - first + 1;
    }
    // A group address is never a device's own: none in the range as typed, nor as the MAC after
    // its own that a board with two ports takes.
    const std::uint64_t end = std::max(lot.macLast, lot.macFirst + (size - 1) * lot.step + (lot.step - 1));
    const std::uint64_t group = lot.macFirst & kGroupBit ? lot.macFirst : ((lot.macFirst >> 40) + 1) << 40;
    if (group <= end)
        return tv::FormatRuntime(Txt(strPoolGroupMac), FormatMacValue(group).c_str());
    lot.size = size;
    return std::string();
}

PoolUnit UnitOf(const PoolLot& lot, std::uint64_t k) {
    PoolUnit unit;
    unit.lot = lot.name;
    unit.index = k;
    unit.mac = FormatMacValue(lot.macFirst + k * lot.step);
    unit.idString = lot.idString;
    if (lot.HasIdNumber())
        unit.idNumber =
            NumberText(NumberValue(lot.idFirst, lot.hex) + k, lot.hex, HexUpper(lot), lot.idFirst.size());
    return unit;
}

std::optional<std::uint64_t> IndexOfMac(const PoolLot& lot, const std::string& mac) {
    const std::optional<std::uint64_t> v = ParseMacValue(mac);
    if (!v || lot.size == 0 || *v < lot.macFirst || *v > LastMacOf(lot) ||
        (*v - lot.macFirst) % lot.step != 0)
        return std::nullopt;
    return (*v - lot.macFirst) / lot.step;
}

bool LotsOverlap(const PoolLot& a, const PoolLot& b, std::string& reason) {
    // A board with two network ports also uses the MAC after its own.
    const std::uint64_t aEnd = LastMacOf(a) + (a.step - 1);
    const std::uint64_t bEnd = LastMacOf(b) + (b.step - 1);
    if (RangesMeet(a.macFirst, aEnd, b.macFirst, bEnd)) {
        reason = "MAC " + FormatMacValue(std::max(a.macFirst, b.macFirst));
        return true;
    }
    // Two lots without number parts hand out their one ID to every unit anyway.
    if (!a.HasIdNumber() && !b.HasIdNumber())
        return false;
    for (const IdRun& x : IdRuns(a))
        for (const IdRun& y : IdRuns(b))
            if (const std::optional<std::string> id = SharedId(x, y)) {
                reason = "ID " + *id;
                return true;
            }
    return false;
}
