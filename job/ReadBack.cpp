/*
 * Checks written flash against the bytes meant for it by comparing a checksum computed here with
 * one computed on the board. Crc32 works a byte at a time from a table built at compile time.
 * ParseCrc32Answer reads the board's printed result. VerifyWrittenRegions reads each region's
 * covering span into the staging area and asks the board for the checksum of just the region's
 * bytes there.
 */
#include "ReadBack.h"

#include "StrUtil.h"
#include "TextTables.h"

#include <array>

namespace {

// Entry n is byte n's remainder after eight shift-and-xor steps, so Crc32 handles eight bits per
// lookup.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

} // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    // The register starts as all ones and the result is inverted, so an empty input gives 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool ParseCrc32Answer(const std::string& output, std::uint32_t& crc) {
    // The last arrow in the output is used, and up to nine hex digits after it are read: for ==>
    // 1a2b3c4d the value is 0x1a2b3c4d, while a ninth digit makes the count nine and the answer is
    // refused.
    const std::size_t arrow = output.rfind("==>");
    if (arrow == std::string::npos)
        return false;
    std::size_t i = arrow + 3;
    while (i < output.size() && output[i] == ' ')
        ++i;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < output.size() && digits < 9; ++i, ++digits) {
        const char c = output[i];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            break;
        value = value * 16 + unsigned(d);
    }
    // Exactly eight digits, as the boot loader prints a CRC; anything else is no answer.
    if (digits != 8)
        return false;
    crc = std::uint32_t(value);
    return true;
}

std::string VerifyWrittenRegions(ICommandSink& sink, const tagFlashLayout& layout, std::uint32_t staging,
                                 const std::vector<tagWrittenRegion>& regions) {
    sink.SetStagedDirty(~std::uint64_t(0)); // the blocks read back fill the staging area
    for (const tagWrittenRegion& region : regions) {
        if (region.aBytes.empty())
            continue;
        const std::uint32_t expected = Crc32(region.aBytes.data(), region.aBytes.size());
        const tagFlashSpan span = CoveringSpan(layout, region.dwFlashOffset, region.aBytes.size());
        const auto report = [&](TextId text, const std::string& board) {
            return tv::FormatRuntime(Txt(text), region.strName.c_str(), unsigned(region.dwFlashOffset),
                                     unsigned(region.aBytes.size()), unsigned(expected), board.c_str());
        };
        // The region's bytes were written, so its span fits 32 bits and the staging area.
        const std::uint32_t address = staging + std::uint32_t(region.dwFlashOffset - span.qwStart);
        std::uint32_t board = 0;
        // The first failing region ends the check: an empty span, a failed command or an unparsed
        // answer gives the no-answer report. The CRC is asked at the region's place in the
        // read-back span; for example a span at 0x20000, a region at 0x20100 and staging at
        // 0x80000000 give address 0x80000100.
        if (span.qwLength == 0 || !sink.SendCommand(ReadCommand(layout, staging, span)) ||
            !sink.SendCommand(
                tv::Format("crc32 0x%x 0x%x", unsigned(address), unsigned(region.aBytes.size()))) ||
            !ParseCrc32Answer(sink.LastOutput(), board))
            return report(strVerifyNoAnswer, std::string());
        if (board != expected)
            return report(strVerifyMismatch, tv::Format("%08x", unsigned(board)));
    }
    return std::string();
}
