// Where the offset items land in the partition, and the refusal of items that would overwrite the
// device info block or one another, or land where they were not meant to go.
#pragma once

#include "BurnConfig.h"
#include "DeviceInfo.h"
#include "Entries.h"

#include <cstdint>
#include <string>
#include <vector>

// D of an offset item's value: the text's length plus its zero byte, or the named file's size plus
// the zero byte. 0 when the item writes nothing, or when its file cannot be read (the job then
// aborts on it before anything of it is written).
std::uint64_t OffsetItemDataSize(const std::string& value);

// The bytes [0, 4 * ceil(L / 4)) that the block's words occupy in the partition.
std::uint64_t DeviceInfoBlockSpan(std::uint32_t blockLength);

// sizes[i] is D of config.m_aExtraInfo[i] (0: writes nothing). The first overlap, in configuration
// order, as the operator's message in the current language: an item on the block's bytes, or two
// items on each other's. Empty when every item keeps to its own bytes.
std::string FindItemOverlap(const BurnConfig& config, std::uint32_t blockLength,
                            const std::vector<std::uint64_t>& sizes);

// What no board can change: an offset written negative or beyond 4294967295 (it is read as another
// offset), or an item whose bytes run past 4 GiB. One message per such item, configuration order,
// in the current language; sizes as for FindItemOverlap.
std::vector<std::string> FindItemRangeFaults(const BurnConfig& config,
                                             const std::vector<std::uint64_t>& sizes);

// The first of the faults above, else the first overlap: what the burn command refuses.
std::string FindItemPlacementFault(const BurnConfig& config, std::uint32_t blockLength,
                                   const std::vector<std::uint64_t>& sizes);

// What the board's layout decides, checked after its queries and before the first erase or write,
// so such a board is left untouched: the message for the first misfit, empty when the job may
// write. Besides the faults above and the overlaps (a chained job's entries change between boards):
// a nand item without a page size; a file longer than the erase block it starts in; the block's
// erase block (its 512-byte blocks on eMMC), each item's bytes and the erase blocks rewritten for
// it inside the partition, when the boot arguments give its size, and below 4 GiB of flash; and no
// item on the zero padding of another's last word, which goes into the flash with it inside the
// first erase block.
std::string FindLayoutMisfit(const tagFlashLayout& layout, const BurnConfig& config,
                             std::uint32_t blockLength, const std::vector<std::string>& values);
// The same for the job's entries: their block length and item values.
std::string FindLayoutMisfit(const tagFlashLayout& layout, const BurnConfig& config,
                             const tagBurnEntries& entries);
