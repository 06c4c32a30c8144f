/*
 * Checks, before anything is written, whether the offset items and the device info block fit where
 * the write code puts them, and returns the first fault as a message from the current text table;
 * an empty string means none was found. Each item's data size comes from its value: the text plus
 * its zero byte, or the file's size plus one. Offsets are checked against 4 GiB, the block's
 * word-rounded span and each other. Then they are checked against the flash layout, where direct
 * first-block writes occupy whole words and other items need their covering blocks inside the
 * partition.
 */
#include "ItemRanges.h"

#include "ExtraItems.h"
#include "StrUtil.h"
#include "TextTables.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::uint64_t k4GiB = 0x100000000ull;

using ull = unsigned long long;

// [begin, end) of bytes the job touches for an item.
struct tagRange {
    std::uint64_t begin = 0, end = 0;
};

// The flash bytes [begin, end) within the partition (when its size is known) and below 4 GiB; the
// message naming what would be written there otherwise.
std::string OutsideFault(const tagFlashLayout& layout, const std::string& name, tagRange r) {
    const std::uint64_t partEnd = std::uint64_t(layout.dwPartOffset) + layout.qwPartSize;
    // A partition size of 0 means unknown, so only the 4 GiB test applies. For example, with
    // offset 0x100000 and size 0x80000, a range ending past 0x180000 is reported, with last bytes
    // shown as end - 1.
    if (layout.qwPartSize != 0 && (r.begin < layout.dwPartOffset || r.end > partEnd))
        return tv::FormatRuntime(Txt(strItemOutsidePartition), name.c_str(), ull(r.begin), ull(r.end - 1),
                                 ull(layout.dwPartOffset), ull(partEnd - 1));
    if (r.end > k4GiB)
        return tv::FormatRuntime(Txt(strItemFlashPast4GiB), name.c_str(), ull(r.begin), ull(r.end - 1));
    return std::string();
}

} // namespace

// A size of 0 counts as nothing to write, so every overlap and placement check skips the item.
// That covers an empty value, an empty path, a path that is not a regular file, and a size that
// cannot be read. For example, "abc" gives 4.
std::uint64_t OffsetItemDataSize(const std::string& value) {
    if (value.empty())
        return 0;
    if (!IsFileReference(value))
        return std::uint64_t(value.size()) + 1;
    const std::string path = FileReferencePath(value);
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return 0;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : std::uint64_t(size) + 1;
}

// The block is staged as whole words, so a length L of 50 gives a span of 52.
std::uint64_t DeviceInfoBlockSpan(std::uint32_t blockLength) {
    return (std::uint64_t(blockLength) + 3) / 4 * 4;
}

std::string FindItemOverlap(const BurnConfig& config, std::uint32_t blockLength,
                            const std::vector<std::uint64_t>& sizes) {
    // Item offsets are relative to the partition, and the block occupies [0, blockEnd) there.
    const std::uint64_t blockEnd = DeviceInfoBlockSpan(blockLength);
    const std::size_t n = std::min(sizes.size(), config.m_aExtraInfo.size());
    auto begin = [&](std::size_t i) { return std::uint64_t(config.m_aExtraInfo[i].dwOffset); };
    auto last = [&](std::size_t i) { return unsigned(begin(i) + sizes[i] - 1); };
    for (std::size_t i = 0; i < n; ++i) {
        if (sizes[i] == 0)
            continue;
        const std::string name = OffsetItemName(config, i);
        // With L = 50, blockEnd is 52, so an item starting at 0x30 is reported as overlapping the
        // block.
        if (begin(i) < blockEnd)
            return tv::FormatRuntime(Txt(strItemOverlapsBlock), name.c_str(), unsigned(begin(i)), last(i),
                                     unsigned(blockEnd - 1));
        // Each pair is tested once, against earlier items only, and the earlier item is named
        // first.
        for (std::size_t j = 0; j < i; ++j) {
            // This is the half-open disjoint test: [a, a+sa) and [b, b+sb) do not meet when a >=
            // b+sb or b >= a+sa.
            if (sizes[j] == 0 || begin(j) >= begin(i) + sizes[i] || begin(i) >= begin(j) + sizes[j])
                continue;
            return tv::FormatRuntime(Txt(strItemsOverlap), OffsetItemName(config, j).c_str(),
                                     unsigned(begin(j)), last(j), name.c_str(), unsigned(begin(i)), last(i));
        }
    }
    return std::string();
}

std::vector<std::string> FindItemRangeFaults(const BurnConfig& config,
                                             const std::vector<std::uint64_t>& sizes) {
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < config.m_aExtraInfo.size(); ++i) {
        const tagExtraInfo& item = config.m_aExtraInfo[i];
        const std::uint64_t size = i < sizes.size() ? sizes[i] : 0;
        // An offset whose text was not taken as written is reported whatever its size. For
        // example, offset 0xFFFFFFF0 with size 0x20 ends at 0x100000010, past 4 GiB.
        if (!item.bOffsetAsWritten)
            faults.push_back(tv::FormatRuntime(Txt(strItemOffsetInvalid), OffsetItemName(config, i).c_str(),
                                               tv::Trim(item.strOffsetText).c_str()));
        else if (size != 0 && item.dwOffset + size > k4GiB)
            faults.push_back(tv::FormatRuntime(Txt(strItemPast4GiB), OffsetItemName(config, i).c_str(),
                                               ull(item.dwOffset), ull(item.dwOffset + size - 1)));
    }
    return faults;
}

std::string FindItemPlacementFault(const BurnConfig& config, std::uint32_t blockLength,
                                   const std::vector<std::uint64_t>& sizes) {
    const std::vector<std::string> faults = FindItemRangeFaults(config, sizes);
    // Overlap is tested only when no range fault exists, and only the first fault is returned.
    return faults.empty() ? FindItemOverlap(config, blockLength, sizes) : faults.front();
}

std::string FindLayoutMisfit(const tagFlashLayout& layout, const BurnConfig& config,
                             std::uint32_t blockLength, const std::vector<std::string>& values) {
    const std::size_t n = std::min(values.size(), config.m_aExtraInfo.size());
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 0; i < n; ++i)
        sizes.push_back(OffsetItemDataSize(values[i]));
    if (std::string fault = FindItemPlacementFault(config, blockLength, sizes); !fault.empty())
        return fault;

    const bool emmc = layout.strFlashType == "emmc";
    const std::uint64_t p = layout.dwPartOffset;
    const std::uint32_t b = layout.dwBlockSize;
    // The block phase rewrites the whole first erase block; on eMMC the 512-byte blocks its words take.
    const std::uint64_t blockBytes =
        emmc ? CoveringSpan(layout, p, DeviceInfoBlockSpan(blockLength)).qwLength : b;
    // These are absolute flash addresses, [p, p + blockBytes).
    if (std::string fault = OutsideFault(layout, Txt(strDeviceInfoBlock), {p, p + blockBytes});
        !fault.empty())
        return fault;

    // Inside the first erase block an item's last word goes into the flash whole, its zero padding too.
    std::vector<tagRange> footprints(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (sizes[i] == 0)
            continue;
        const std::uint32_t o = config.m_aExtraInfo[i].dwOffset;
        const std::string name = OffsetItemName(config, i);
        // Without a page size, WriteItemData aborts any nand item that has data, so the fault is
        // reported here first.
        if (layout.strFlashType == "nand" && layout.dwPageSize == 0)
            return tv::FormatRuntime(Txt(strNoNandPageSize), name.c_str());
        // Longer than an erase block, a file that starts in the first one would not fit it.
        if (IsFileReference(values[i]) && sizes[i] - 1 > b && o < b)
            return tv::FormatRuntime(Txt(strItemFileOverBlock), name.c_str(), ull(sizes[i] - 1), unsigned(b));
        const tagRange bytes{p + o, p + o + sizes[i]};
        if (std::string fault = OutsideFault(layout, name, bytes); !fault.empty())
            return fault;
        // An item that is not direct goes by read-modify-write, so the whole covering blocks must
        // also stay inside the partition and below 4 GiB.
        const bool direct = FirstBlockWriteSize(layout, o, sizes[i]) != 0;
        if (!direct) {
            const tagFlashSpan span = CoveringSpan(layout, bytes.begin, sizes[i]);
            if (std::string fault = OutsideFault(layout, name, {span.qwStart, span.qwStart + span.qwLength});
                !fault.empty())
                return fault;
        }
        // Direct writes are rounded up to words because the zero-padded last word is programmed
        // too. For example, 5 bytes at 0x100 take [0x100, 0x108), so an item at 0x106 overlaps
        // here although FindItemOverlap passed it.
        footprints[i] = {o, o + (direct ? (sizes[i] + 3) / 4 * 4 : sizes[i])};
        for (std::size_t j = 0; j < i; ++j) {
            const tagRange& a = footprints[j];
            const tagRange& f = footprints[i];
            if (a.begin == a.end || a.begin >= f.end || f.begin >= a.end)
                continue;
            return tv::FormatRuntime(Txt(strItemsOverlap), OffsetItemName(config, j).c_str(),
                                     unsigned(a.begin), unsigned(a.end - 1), name.c_str(), unsigned(f.begin),
                                     unsigned(f.end - 1));
        }
    }
    return std::string();
}

std::string FindLayoutMisfit(const tagFlashLayout& layout, const BurnConfig& config,
                             const tagBurnEntries& entries) {
    // Key items count as present whenever the configuration's m_aExtra list is not empty.
    const std::uint32_t length =
        DeviceInfoBlockLength(entries.strId, KeyEntries(config, entries), !config.m_aExtra.empty());
    return FindLayoutMisfit(layout, config, length, OffsetValues(config, entries));
}
