// Offset items that would overwrite the device info block or one another, and the read-back check's
// CRC and its report.
#include "ExtraItems.h"
#include "ItemRanges.h"
#include "ReadBack.h"
#include "StrUtil.h"
#include "TextTables.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Each case parses an item list, sizes every item from its value and compares the overlap message;
// "AB" sizes to 3 bytes, so at 0x46 it ends at 0x48, one byte into the 0x0 to 0x47 block, while at
// 0x48 it is clear of it.
TEST(FindItemOverlap, NamesTheItemAndBothRanges) {
    // The expected messages are the English texts, which language 2 selects.
    ChooseStartLanguage(2);
    struct Case {
        const char* extraInfo;
        std::vector<std::string> values; // the value of every offset item, configuration order
        std::string message;             // empty: accepted
    };
    // L = 70: the block's words take the bytes 0x0 to 0x47.
    const std::vector<Case> cases = {
        {":::",
         {"::"},
         "Fixed item (Off. 0x0), bytes 0x0 to 0x2, overlaps the device info block, bytes 0x0 to 0x47!"},
        {"0x:CAL", {"CAL"}, "Fixed item (Off. 0x0), bytes 0x0 to 0x3, overlaps the device info block"},
        {"0x46:AB", {"AB"}, "Fixed item (Off. 0x46), bytes 0x46 to 0x48, overlaps the device info block"},
        {"0x48:AB", {"AB"}, ""},
        {"0x100:ABCD|0x104:X",
         {"ABCD", "X"},
         "Fixed item (Off. 0x100), bytes 0x100 to 0x104, overlaps Fixed item (Off. 0x104), bytes 0x104 to "
         "0x105!"},
        {"0x100:ABC|0x104:X", {"ABC", "X"}, ""},
        {"0x100|0x200|0x102",
         {"AB", "", "Z"},
         "Extra ID1 (Off. 0x100), bytes 0x100 to 0x102, overlaps Extra ID3 (Off. 0x102), bytes 0x102 to "
         "0x103!"},
        // An item that writes nothing overlaps nothing.
        {"0x0|0x100", {"", "A"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extraInfo);
        BurnConfig config;
        // Items without a value are named Extra ID by their position in the list and items with a
        // value Fixed item, so "0x100|0x200|0x102" yields Extra ID1 and Extra ID3.
        ParseOffsetItems(c.extraInfo, config);
        // One size per item in configuration order; a text counts one byte more than its
        // characters, so "ABCD" at 0x100 takes 0x100 to 0x104 and meets X at 0x104, while "ABC"
        // ends at 0x103.
        std::vector<std::uint64_t> sizes;
        for (const std::string& value : c.values)
            sizes.push_back(OffsetItemDataSize(value));
        // 70 is the block length L of the comment above the cases.
        const std::string message = FindItemOverlap(config, 70, sizes);
        // An expected message is only a prefix: rfind from position 0 matches only at the start,
        // so the rest of the text is not checked.
        if (c.message.empty())
            EXPECT_EQ(message, "");
        else
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
    // The operator's language.
    BurnConfig config;
    // With language 1 the same item is reported in Chinese, converted to the local encoding before
    // comparing; size 4 makes it span 0x10 to 0x13.
    ParseOffsetItems("0x10", config);
    ChooseStartLanguage(1);
    EXPECT_EQ(
        FindItemOverlap(config, 70, {4}).rfind(tv::Utf8ToLocal("额外ID1 (偏移0x10), 字节 0x10 到 0x13"), 0),
        0u);
    // Restores the English texts the later tests expect.
    ChooseStartLanguage(2);
}

TEST(FindItemRangeFaults, OffsetsNoBoardCanTake) {
    ChooseStartLanguage(2);
    struct Case {
        const char* extraInfo;
        std::vector<std::uint64_t> sizes;
        std::vector<std::string> faults;
    };
    // Offsets "-0" and "+16" are accepted, and 0xFFFFFFFE with 2 bytes ends at 0xFFFFFFFF, the
    // last byte below 4 GiB; a negative offset is shown wrapped to 32 bits (-5 as 0xfffffffb) and
    // one too large as 0xffffffff.
    const std::vector<Case> cases = {
        {"0x100:A|-0:B|+16:C|0xFFFFFFFE:D", {2, 2, 2, 2}, {}},
        {"-5:X", {2}, {"Fixed item (Off. 0xfffffffb): its offset -5 is negative or lies beyond 4 GiB!"}},
        {" -0x10", {1}, {"Extra ID1 (Off. 0xfffffff0): its offset -0x10 is negative or lies beyond 4 GiB!"}},
        {"99999999999:X",
         {2},
         {"Fixed item (Off. 0xffffffff): its offset 99999999999 is negative or lies beyond 4 GiB!"}},
        {"0xFFFFFFFF:X|0xFFFFFFF0:<file:k.bin>",
         {2, 0x21},
         {"Fixed item (Off. 0xffffffff), bytes 0xffffffff to 0x100000000, runs past 4 GiB",
          "Fixed item (Off. 0xfffffff0), bytes 0xfffffff0 to 0x100000010, runs past 4 GiB"}},
        // Nothing written, nothing past 4 GiB; a negative offset is wrong whatever the item holds.
        {"0xFFFFFFFF|-1", {0, 0}, {"Extra ID2 (Off. 0xffffffff): its offset -1 is negative"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extraInfo);
        BurnConfig config;
        ParseOffsetItems(c.extraInfo, config);
        // The end is offset plus size minus one, so 0xFFFFFFF0 with 0x21 bytes ends at
        // 0x100000010.
        const std::vector<std::string> faults = FindItemRangeFaults(config, c.sizes);
        // The counts are asserted first so the loop below never indexes past either vector.
        ASSERT_EQ(faults.size(), c.faults.size());
        for (std::size_t i = 0; i < faults.size(); ++i)
            EXPECT_EQ(faults[i].rfind(c.faults[i], 0), 0u) << faults[i];
    }
}

TEST(FindLayoutMisfit, WhatTheBoardsLayoutCannotTake) {
    ChooseStartLanguage(2);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string over = dir.filePath("over.bin").toStdString();
    // 0x20001 bytes, one more than the nand erase block of 0x20000 used below.
    std::ofstream(over, std::ios::binary) << std::string(0x20001, 'k');
    const std::string fits = dir.filePath("fits.bin").toStdString();
    // Exactly one erase block, the largest file the first block takes.
    std::ofstream(fits, std::ios::binary) << std::string(0x20000, 'k');
    auto layout = [](const char* type, std::uint32_t part, std::uint64_t size, std::uint32_t block,
                     std::uint32_t page) {
        tagFlashLayout l;
        l.strFlashType = type;
        l.dwPartOffset = part;
        l.qwPartSize = size;
        l.dwBlockSize = block;
        l.dwPageSize = page;
        return l;
    };
    // A partition at flash 0x100000 of 0x100000 bytes, so an item's flash address is 0x100000 plus
    // its offset and the last byte is 0x1fffff; "0xfffff:A" ends at 0x200000, one past it.
    const tagFlashLayout nand = layout("nand", 0x100000, 0x100000, 0x20000, 0x800);
    const tagFlashLayout rest = layout("nand", 0x100000, 0, 0x20000, 0x800); // "-": the end is not known
    const tagFlashLayout sf = layout("spi", 0x80000, 0x10000, 0x10000, 0x100);
    // The partition ends at 0x2fffff, so offset 0x100000 lands at 0x300000, the first byte after
    // it.
    const tagFlashLayout emmc = layout("emmc", 0x200000, 0x100000, 512, 512);
    struct Case {
        const char* name;
        tagFlashLayout layout;
        std::string extraInfo;
        std::vector<std::string> values;
        std::string message; // the start of it; empty: the job may write
    };
    // With a 0x10000 partition the device info block is reported as a whole erase block, 0x100000
    // to 0x11ffff; with 0x30000 the partition ends at 0x12ffff, but the item at 0x120000 rewrites
    // the erase block up to 0x13ffff.
    const std::vector<Case> cases = {
        {"everything inside", nand, "0x100:A|0xfff00:B", {"A", "B"}, ""},
        {"last byte of the partition", nand, "0xffffe:A", {"A"}, ""},
        {"item past the end",
         nand,
         "0xfffff:A",
         {"A"},
         "Fixed item (Off. 0xfffff), flash bytes 0x1fffff to 0x200000, lies outside the deviceinfo "
         "partition, "
         "flash bytes 0x100000 to 0x1fffff! Nothing was written to the board."},
        {"item in the next partition",
         emmc,
         "0x100000:A",
         {"A"},
         "Fixed item (Off. 0x100000), flash bytes 0x300000 to 0x300001, lies outside"},
        {"serial flash", sf, "0x10000:A", {"A"}, "Fixed item (Off. 0x10000), flash bytes 0x90000 to 0x90001"},
        {"partition smaller than the erase block",
         layout("nand", 0x100000, 0x10000, 0x20000, 0x800),
         "",
         {},
         "device info block, flash bytes 0x100000 to 0x11ffff, lies outside the deviceinfo partition, flash "
         "bytes 0x100000 to 0x10ffff!"},
        {"rest of the device", rest, "0x800000:A", {"A"}, ""},
        {"past 4 GiB of flash",
         rest,
         "0xfff00000:A",
         {"A"},
         "Fixed item (Off. 0xfff00000), flash bytes 0x100000000 to 0x100000001, runs past 4 GiB"},
        // Its bytes lie inside, the erase block rewritten for it does not.
        {"erase block rewritten past the end",
         layout("nand", 0x100000, 0x30000, 0x20000, 0x800),
         "0x20000:A",
         {"A"},
         "Fixed item (Off. 0x20000), flash bytes 0x120000 to 0x13ffff, lies outside"},
        {"nand without a page size",
         layout("nand", 0x100000, 0x100000, 0x20000, 0),
         "0x100:A",
         {"A"},
         "The board gave no nand page size, which Fixed item (Off. 0x100) needs!"},
        {"nand without a page size, no item data",
         layout("nand", 0x100000, 0x100000, 0x20000, 0),
         "0x100",
         {""},
         ""},
        {"file longer than the first erase block",
         nand,
         "0x100:F",
         {"<file:" + over + ">"},
         "Fixed item (Off. 0x100): its file has 131073 bytes, more than the erase block of 131072 bytes that "
         "it "
         "starts in!"},
        {"file longer than an erase block outside the first", nand, "0x20000:F", {"<file:" + over + ">"}, ""},
        // 0x20000 bytes from 0x100 run into the second block: read-modify-write of both, inside the
        // partition.
        {"file of one erase block", nand, "0x100:F", {"<file:" + fits + ">"}, ""},
        // Inside the first erase block the last word goes whole: its padding would take 0x103.
        {"item on the padding of another's last word",
         nand,
         "0x100:A|0x103:B",
         {"AB", "C"},
         "Fixed item (Off. 0x100), bytes 0x100 to 0x103, overlaps Fixed item (Off. 0x103), bytes 0x103 to "
         "0x106!"},
        {"outside the first erase block bytes are placed exactly",
         nand,
         "0x20100:A|0x20103:B",
         {"AB", "C"},
         ""},
        {"on emmc bytes are placed exactly", emmc, "0x100:A|0x103:B", {"AB", "C"}, ""},
        // The entries of a chained job are checked again.
        {"overlap",
         nand,
         "0x100|0x102:X",
         {"ABC", "X"},
         "Extra ID1 (Off. 0x100), bytes 0x100 to 0x103, overlaps Fixed item (Off. 0x102)"},
        {"offset no board can take", nand, "-4:X", {"X"}, "Fixed item (Off. 0xfffffffc): its offset -4"},
    };
    // The file's own length, 131073, is compared with the erase block it starts in; at offset
    // 0x20000 the same file starts outside the first block and is accepted.
    for (const Case& c : cases) {
        // In the first erase block "AB" takes 3 bytes padded to a word, 0x100 to 0x103, so B at
        // 0x103 overlaps; "C" is likewise padded to 0x103 to 0x106.
        SCOPED_TRACE(c.name);
        BurnConfig config;
        ParseOffsetItems(c.extraInfo, config);
        // A nand layout without a page size is refused only when some item has data to write.
        const std::string message = FindLayoutMisfit(c.layout, config, 25, c.values);
        if (c.message.empty())
            EXPECT_EQ(message, "");
        else
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

TEST(OffsetItemDataSize, TextFileAndNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("unit.bin").toStdString();
    std::ofstream(path, std::ios::binary) << std::string(10, 'k');
    // Text counts its characters plus one, a file its length plus one (10 bytes give 11); an empty
    // value, a missing path and a directory all give 0.
    EXPECT_EQ(OffsetItemDataSize("ABC"), 4u);
    EXPECT_EQ(OffsetItemDataSize(""), 0u);
    EXPECT_EQ(OffsetItemDataSize("<file:" + path + ">"), 11u);
    EXPECT_EQ(OffsetItemDataSize("<file:" + path + ".missing>"), 0u);
    EXPECT_EQ(OffsetItemDataSize("<file:" + dir.path().toStdString() + ">"), 0u);
}

TEST(Crc32, AsZlibComputesIt) {
    const std::string check = "123456789";
    // 0xcbf43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xcbf43926u);
    // A null pointer with length 0 gives 0, the CRC of no bytes.
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    const Bytes zeros(32, 0);
    EXPECT_EQ(Crc32(zeros.data(), zeros.size()), 0x190a55adu);
}

TEST(ParseCrc32Answer, TakesEightDigitsAfterTheArrow) {
    std::uint32_t crc = 0;
    // Only the eight hex digits after "==> " are taken; the addresses before the arrow are not
    // returned.
    EXPECT_TRUE(ParseCrc32Answer("crc32 for 81000000 ... 81000045 ==> 1a2b3c4d\r\n[EOT]", crc));
    EXPECT_EQ(crc, 0x1a2b3c4du);
    // Each is refused: empty, no arrow, six or nine digits, a non-hex digit.
    for (const char* bad : {"", "crc32 for 81000000 ... 81000045\r\n[EOT]", "==> 1a2b3c\r\n",
                            "==> 1a2b3c4d5\r\n", "==> zz2b3c4d\r\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseCrc32Answer(bad, crc));
    }
}

// Answers "crc32" with a given CRC; records the rest.
class CCrcSink : public ICommandSink {
public:
    // Every command sent, in order, for comparing with the expected sequence.
    std::vector<std::string> sent;
    // Returned as the board's output after any command.
    std::string answer;
    // Commands that begin with this prefix report failure; empty lets every command succeed.
    std::string failPrefix;
    bool SendCommand(const std::string& text) override {
        sent.push_back(text);
        return failPrefix.empty() || text.rfind(failPrefix, 0) != 0;
    }
    std::string LastOutput() const override { return answer; }
};

TEST(VerifyWrittenRegions, ReadsTheCoveringBlocksAndReportsTheFirstMismatch) {
    ChooseStartLanguage(2);
    tagFlashLayout nand;
    nand.strFlashType = "nand";
    nand.dwPartOffset = 0x100000;
    nand.dwBlockSize = 0x20000;
    nand.dwPageSize = 0x800;
    // Keeps the nand partition offset and page size; only the type and block size differ.
    tagFlashLayout emmc = nand;
    emmc.strFlashType = "emmc";
    emmc.dwBlockSize = 512;
    const Bytes abc = {'A', 'B', 'C', 0};
    const std::uint32_t crc = Crc32(abc.data(), abc.size());
    // Four bytes at flash 0x11fffe straddle the nand erase blocks at 0x100000 and 0x120000.
    const std::vector<tagWrittenRegion> regions = {{"Extra ID1 (Off. 0x1fffe)", 0x11fffe, abc}};

    CCrcSink sink;
    // The same answer is given to the emmc run below, whose crc32 command uses another address.
    sink.answer = "crc32 for 8101fffe ... 81020001 ==> " + tv::Format("%08x", crc) + "\r\n";
    // Nand reads both covering blocks, 0x40000 bytes from 0x100000, into RAM at 0x81000000; the
    // region then sits at 0x81000000 + 0x1fffe, and its 4 bytes are summed there.
    EXPECT_EQ(VerifyWrittenRegions(sink, nand, 0x81000000, regions), "");
    EXPECT_EQ(sink.sent,
              (std::vector<std::string>{"nand read 0x81000000 0x100000 0x40000", "crc32 0x8101fffe 0x4"}));
    sink.sent.clear();
    // On emmc the 512-byte blocks 0x8ff and 0x900 cover 0x11fffe to 0x120001, so two blocks are
    // read from block 0x8ff and the region lies 0x1fe into the buffer.
    EXPECT_EQ(VerifyWrittenRegions(sink, emmc, 0x81000000, regions), "");
    EXPECT_EQ(sink.sent,
              (std::vector<std::string>{"mmc read 0 0x81000000 0x8ff 0x2", "crc32 0x810001fe 0x4"}));

    // A CRC that differs is reported with the region's name, flash address and length, the
    // expected CRC and the one the board read.
    sink.answer = "crc32 for 8101fffe ... 81020001 ==> 00000000\r\n";
    EXPECT_EQ(VerifyWrittenRegions(sink, nand, 0x81000000, regions),
              "Read-back check of the Extra ID1 (Off. 0x1fffe) (flash 0x11fffe, 0x4 bytes) failed: expected "
              "CRC-32 " +
                  tv::Format("%08x", crc) + ", the board read 00000000.");
    // A failed read or a failed crc32 command leaves no CRC to compare, and the message says the
    // board gave none.
    for (const char* failing : {"nand read", "crc32"}) {
        SCOPED_TRACE(failing);
        sink.failPrefix = failing;
        EXPECT_NE(VerifyWrittenRegions(sink, nand, 0x81000000, regions).find("the board gave none"),
                  std::string::npos);
    }
}

} // namespace
