// A lot's ranges: which lots are refused, what unit k holds, which MAC is which unit.
#include "Lot.h"
#include "TextTables.h"

#include <gtest/gtest.h>

namespace {

PoolLot MakeLot(const char* macFirst, const char* macLast, unsigned step, const char* idFirst = "",
                const char* idLast = "", bool hex = false) {
    PoolLot lot;
    lot.name = "L";
    lot.macFirst = ParseMacValue(macFirst).value();
    lot.macLast = ParseMacValue(macLast).value();
    lot.step = step;
    lot.idString = "SN";
    lot.idFirst = idFirst;
    lot.idLast = idLast;
    lot.hex = hex;
    return lot;
}

} // namespace

TEST(Lot, SizeAndUnitsFollowStepAndWidth) {
    struct Case {
        PoolLot lot;
        std::uint64_t size;
        std::uint64_t k;
        const char* mac;
        const char* idNumber;
    } cases[] = {
        {MakeLot("00:a1:bb:c3:44:fe", "00a1bbc34503", 1), 6, 2, "00:a1:bb:c3:45:00", ""},
        // Two network ports a board: every other MAC, the last one only when it starts a pair.
        {MakeLot("00:00:00:00:00:fe", "00:00:00:00:01:03", 2), 3, 1, "00:00:00:00:01:00", ""},
        // The ID range is the shorter one; the first number's leading zeros set the width.
        {MakeLot("000000000000", "0000000000ff", 1, "0098", "0100"), 3, 2, "00:00:00:00:00:02", "0100"},
        {MakeLot("000000000000", "0000000000ff", 1, "0A", "ff", true), 246, 6, "00:00:00:00:00:06", "10"},
        // The last MACs that are not group addresses.
        {MakeLot("fe:ff:ff:ff:ff:fe", "fe:ff:ff:ff:ff:ff", 1), 2, 1, "fe:ff:ff:ff:ff:ff", ""},
    };
    for (Case& c : cases) {
        EXPECT_EQ(CheckLot(c.lot), "");
        EXPECT_EQ(c.lot.size, c.size);
        const PoolUnit unit = UnitOf(c.lot, c.k);
        EXPECT_EQ(unit.mac, c.mac);
        EXPECT_EQ(unit.idNumber, c.idNumber);
        EXPECT_EQ(unit.Id(), std::string("SN") + c.idNumber);
        EXPECT_EQ(IndexOfMac(c.lot, c.mac), c.k);
    }
}

TEST(Lot, RefusedRanges) {
    ChooseStartLanguage(2);
    struct Case {
        PoolLot lot;
        TextId why;
    } cases[] = {
        {MakeLot("00:00:00:00:00:10", "00:00:00:00:00:0f", 1), strPoolMacRange},
        {MakeLot("000000000000", "0000000000ff", 1, "10", "09"), strPoolIdRange},
        // "1" to "100" would wrap within one digit and hand out "0" after "9".
        {MakeLot("000000000000", "0000000000ff", 1, "1", "100"), strPoolIdRange},
        {MakeLot("000000000000", "0000000000ff", 1, "12a", "200"), strPoolIdRange},
        {MakeLot("000000000000", "0000000000ff", 1, "1", ""), strPoolIdRange},
        {MakeLot("000000000000", "0000000000ff", 1, "0x1", "0x9", true), strPoolIdRange},
    };
    for (Case& c : cases)
        EXPECT_EQ(CheckLot(c.lot), Txt(c.why)) << c.lot.idFirst << ".." << c.lot.idLast;
    PoolLot unnamed = MakeLot("000000000000", "000000000001", 1);
    unnamed.name = "";
    EXPECT_NE(CheckLot(unnamed), "");

    // A group address anywhere a unit takes one, named; the second MAC of a two-port board too.
    const std::string group = "The MAC range holds the group (multicast or broadcast) address ";
    const std::string controls =
        "The ID string part must not hold a control character (such as a line break).";
    PoolLot newline = MakeLot("000000000000", "0000000000ff", 1, "1", "9");
    newline.idString = "SN\n";
    PoolLot del = MakeLot("000000000000", "0000000000ff", 1);
    del.idString = "SN\x7f";
    const struct {
        PoolLot lot;
        std::string message;
    } named[] = {
        {MakeLot("01:00:00:00:00:00", "01:00:00:00:00:05", 1),
         group + "01:00:00:00:00:00, which is never a device's own address."},
        {MakeLot("00:ff:ff:ff:ff:fe", "01:00:00:00:00:01", 1),
         group + "01:00:00:00:00:00, which is never a device's own address."},
        {MakeLot("ff:ff:ff:ff:ff:00", "ff:ff:ff:ff:ff:ff", 1),
         group + "ff:ff:ff:ff:ff:00, which is never a device's own address."},
        {MakeLot("fe:ff:ff:ff:ff:ff", "fe:ff:ff:ff:ff:ff", 2),
         group + "ff:00:00:00:00:00, which is never a device's own address."},
        {newline, controls},
        {del, controls},
    };
    for (auto c : named)
        EXPECT_EQ(CheckLot(c.lot), c.message) << c.lot.idString;
}

TEST(Lot, HexNumbersKeepTheCaseTyped) {
    struct Case {
        const char *first, *last;
        std::uint64_t k;
        const char* idNumber;
    } cases[] = {
        {"00AE", "00FF", 0, "00AE"},
        {"00AE", "00FF", 2, "00B0"},
        {"00ae", "00ff", 2, "00b0"},
        // The first number without letters: the last one's show the case; neither: lower case.
        {"0010", "00FF", 10, "001A"},
        {"0010", "0100", 10, "001a"},
        // Both cases typed: the case cannot be told, lower as the window's advance gives.
        {"00aB", "00ff", 1, "00ac"},
    };
    for (const Case& c : cases) {
        PoolLot lot = MakeLot("000000000000", "0000000000ff", 1, c.first, c.last, true);
        ASSERT_EQ(CheckLot(lot), "");
        EXPECT_EQ(UnitOf(lot, c.k).idNumber, c.idNumber) << c.first << ".." << c.last;
    }
}

TEST(Lot, MacsOutsideTheLotHaveNoUnit) {
    PoolLot lot = MakeLot("00:00:00:00:00:10", "00:00:00:00:00:20", 2);
    ASSERT_EQ(CheckLot(lot), "");
    for (const char* mac : {"00:00:00:00:00:0e", "00:00:00:00:00:11", "00:00:00:00:00:22", "zz", ""})
        EXPECT_FALSE(IndexOfMac(lot, mac)) << mac;
    EXPECT_EQ(IndexOfMac(lot, "00:00:00:00:00:20"), 8u);
}

TEST(Lot, OverlapsOnMacOrId) {
    auto checked = [](PoolLot lot) {
        EXPECT_EQ(CheckLot(lot), "");
        return lot;
    };
    const PoolLot base = checked(MakeLot("00:00:00:00:01:00", "00:00:00:00:01:ff", 1, "0000", "0255"));
    struct Case {
        PoolLot other;
        const char* what; // empty: no overlap
    } cases[] = {
        {checked(MakeLot("00:00:00:00:01:ff", "00:00:00:00:02:ff", 1, "1000", "1255")),
         "MAC 00:00:00:00:01:ff"},
        // A two-port board at 00:ff also uses 01:00.
        {checked(MakeLot("00:00:00:00:00:01", "00:00:00:00:00:ff", 2, "1000", "1255")),
         "MAC 00:00:00:00:01:00"},
        {checked(MakeLot("00:00:00:00:02:00", "00:00:00:00:02:ff", 1, "0255", "0300")), "ID SN0255"},
        {checked(MakeLot("00:00:00:00:02:00", "00:00:00:00:02:ff", 1, "0256", "0300")), ""},
        // Hexadecimal 0100 to 0300 renders SN0100 and on, as the decimal lot does up to SN0255.
        {checked(MakeLot("00:00:00:00:02:00", "00:00:00:00:02:ff", 1, "0100", "0300", true)), "ID SN0100"},
    };
    for (const Case& c : cases) {
        for (bool swapped : {false, true}) {
            std::string what;
            EXPECT_EQ(swapped ? LotsOverlap(c.other, base, what) : LotsOverlap(base, c.other, what),
                      *c.what != 0)
                << c.other.idFirst;
            EXPECT_EQ(what, c.what);
        }
    }
}

// Lots overlap on any ID text both could render, however it is split into string and number part,
// in whichever base; an exact comparison, so lots that only seem close are kept.
TEST(Lot, IdsCollideAcrossSplitsAndBases) {
    std::uint64_t macs = 0x020000000000; // each lot MACs of its own
    auto lot = [&macs](const char* idString, const char* first, const char* last, bool hex = false) {
        PoolLot l = MakeLot("000000000000", "000000000fff", 1, first, last, hex);
        l.macFirst = macs;
        l.macLast = macs + 0xfff;
        macs += 0x1000;
        l.idString = idString;
        EXPECT_EQ(CheckLot(l), "") << idString << first;
        return l;
    };
    const PoolLot base = lot("SN", "0001", "0999"); // SN0001 to SN0999
    struct Case {
        PoolLot other;
        const char* what; // empty: no ID both give
    } cases[] = {
        {lot("SN0", "001", "999"), "ID SN0001"},
        {lot("SN", "0001", "0999", true), "ID SN0001"},
        {lot("SN00", "10", "20"), "ID SN0010"},
        {lot("SN", "001", "999"), ""},  // one digit shorter
        {lot("SN1", "000", "999"), ""}, // SN1000 and on
        {lot("SN0", "a00", "fff", true), ""},
        // SN00a0 to SN00ff: every one holds a letter.
        {lot("SN0", "0a0", "0ff", true), ""},
        {lot("SN0", "099", "0a5", true), "ID SN0099"},
        {lot("SN0", "a5", "ff", true), ""}, // SN0a5 and on, one shorter
        {lot("SN09", "9a", "ff", true), ""},
        {lot("SN09", "99", "ff", true), "ID SN0999"},
        // Decimal 100 to 200 beside hexadecimal 0150 to 0160: SN0150 to SN0159 and SN0160 in both.
        {lot("sn", "0500", "0600"), "ID SN0500"}, // letter case does not tell IDs apart
        {lot("SN0005", "", ""), "ID SN0005"},     // one ID for every unit
        {lot("SN", "", ""), ""},
        {lot("SN1000", "", ""), ""},
    };
    for (const Case& c : cases) {
        std::string what;
        EXPECT_EQ(LotsOverlap(c.other, base, what), *c.what != 0) << c.other.idString << c.other.idFirst;
        EXPECT_EQ(what, c.what) << c.other.idString << c.other.idFirst;
    }
    std::string what;
    EXPECT_TRUE(LotsOverlap(lot("SN0", "100", "200"), lot("SN", "0150", "0160", true), what));
    EXPECT_EQ(what, "ID SN0150");
    // Hexadecimal letters in either case are the same ID.
    EXPECT_TRUE(LotsOverlap(lot("SN", "00AE", "00FF", true), lot("SN", "00a0", "00af", true), what));
    EXPECT_EQ(what, "ID SN00ae");
    // Two lots without number parts give their one ID to every unit anyway.
    EXPECT_FALSE(LotsOverlap(lot("SN", "", ""), lot("SN", "", ""), what));

    // A stored number that outgrows the first one's width renders longer: SN98, SN99, SN100, SN101.
    PoolLot grown = base;
    grown.idFirst = "98";
    grown.idLast = "";
    grown.size = 4;
    EXPECT_TRUE(LotsOverlap(grown, lot("SN1", "00", "05"), what));
    EXPECT_EQ(what, "ID SN100");
    EXPECT_FALSE(LotsOverlap(grown, lot("SN1", "02", "05"), what));
}
