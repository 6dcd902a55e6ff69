// What the package holds beyond what extraction needs: the header's metadata, the rest of a
// file-table slot, and where the header keeps its hashes. Offsets from the start of the file
// unless said otherwise; every string is UTF-16, big-endian, ended by U+0000 or its slot's end.
//
// Header metadata:
//   0x22C  16 x 16 bytes  licence entries: id (BE64), bits (BE32), flags (BE32)
//   0x32C  20 bytes       header hash: SHA-1 of 0x344 up to the first block
//   0x344  4 bytes  BE    content type
//   0x348  4 bytes  BE    metadata version: 0, 1 or 2; any other value is read as 1
//   0x34C  8 bytes  BE    content size
//   0x354  4 bytes  BE    media id
//   0x358  4 bytes  BE    version, shown a.b.c.d: bits 31-28, 27-24, 23-8, 7-0
//   0x35C  4 bytes  BE    base version, the same way
//   0x360  4 bytes  BE    title id
//   0x36C  5 bytes        console id
//   0x371  8 bytes        profile id
//   0x381  20 bytes       top hash: SHA-1 of the top hash table's copy in use
//   0x395  4 bytes  BE    allocated block count
//   0x399  4 bytes  BE    unallocated block count
//   0x3FD  20 bytes       device id
//   0x411  9 x 0x100      display names, by locale slot (128 units each)
//   0xD11  9 x 0x100      descriptions, by locale slot
//   0x1611 0x80           publisher (64 units)
//   0x1691 0x80           title name (64 units)
//   0x1711 1 byte         transfer flags
//   0x1712 4 bytes  BE    thumbnail size
//   0x1716 4 bytes  BE    title thumbnail size
//   0x171A                thumbnail area: 0x4000 bytes, or 0x3D00 in version 2
//   0x541A 3 x 0x100      version 2 only: display names for slots 9-11
//   0x571A                title thumbnail area: 0x4000 bytes, or 0x3D00 in version 2
//   0x941A 3 x 0x100      version 2 only: descriptions for slots 9-11
//   0x971A                the end of the metadata in every version
// Version 2 takes the 0x300 bytes at the end of each image area for three more locale slots, so
// the metadata ends at the same place whichever version wrote it.
//
// File-table slot (offsets within its 64 bytes):
//   0x38   4 bytes  BE    updated, packed: date in the high 16 bits (bits 15-9 year - 1980,
//                         8-5 month, 4-0 day), time in the low 16 (15-11 hour, 10-5 minute,
//                         4-0 seconds / 2); no time zone is stored
//   0x3C   4 bytes  BE    accessed, packed the same way
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk::metadata {

inline constexpr std::uint64_t kLicenceEntriesOffset = 0x22C;
inline constexpr std::size_t kLicenceEntryCount = 16;
inline constexpr std::uint64_t kLicenceEntrySize = 16;
inline constexpr std::uint64_t kHeaderHashOffset = 0x32C;
// Where the bytes that the header hash covers begin; they end at the first block.
inline constexpr std::uint64_t kHeaderHashedFrom = 0x344;
inline constexpr std::uint64_t kTopHashOffset = 0x381;
inline constexpr std::uint64_t kHashSize = 20;

inline constexpr std::uint64_t kContentTypeOffset = 0x344;
inline constexpr std::uint64_t kMetadataVersionOffset = 0x348;
inline constexpr std::uint64_t kContentSizeOffset = 0x34C;
inline constexpr std::uint64_t kMediaIdOffset = 0x354;
inline constexpr std::uint64_t kVersionOffset = 0x358;
inline constexpr std::uint64_t kBaseVersionOffset = 0x35C;
inline constexpr std::uint64_t kTitleIdOffset = 0x360;
inline constexpr std::uint64_t kConsoleIdOffset = 0x36C;
inline constexpr std::size_t kConsoleIdSize = 5;
inline constexpr std::uint64_t kProfileIdOffset = 0x371;
inline constexpr std::size_t kProfileIdSize = 8;
inline constexpr std::uint64_t kAllocatedBlocksOffset = 0x395;
inline constexpr std::uint64_t kUnallocatedBlocksOffset = 0x399;
inline constexpr std::uint64_t kDeviceIdOffset = 0x3FD;
inline constexpr std::size_t kDeviceIdSize = 20;

// Locale slots: nine in every version, three more in version 2 elsewhere.
inline constexpr std::uint64_t kLocaleSlotSize = 0x100;
inline constexpr std::size_t kFirstLocaleSlots = 9;
inline constexpr std::size_t kVersion2LocaleSlots = 12;
inline constexpr std::uint64_t kDisplayNamesOffset = 0x411;
inline constexpr std::uint64_t kDescriptionsOffset = 0xD11;
inline constexpr std::uint64_t kVersion2DisplayNamesOffset = 0x541A;
inline constexpr std::uint64_t kVersion2DescriptionsOffset = 0x941A;

inline constexpr std::uint64_t kPublisherOffset = 0x1611;
inline constexpr std::uint64_t kTitleNameOffset = 0x1691;
inline constexpr std::uint64_t kPublisherSize = 0x80;
inline constexpr std::uint64_t kTitleNameSize = 0x80;

inline constexpr std::uint64_t kTransferFlagsOffset = 0x1711;
inline constexpr std::uint64_t kThumbnailSizeOffset = 0x1712;
inline constexpr std::uint64_t kTitleThumbnailSizeOffset = 0x1716;
inline constexpr std::uint64_t kThumbnailOffset = 0x171A;
inline constexpr std::uint64_t kTitleThumbnailOffset = 0x571A;
inline constexpr std::uint32_t kImageAreaSize = 0x4000;
inline constexpr std::uint32_t kVersion2ImageAreaSize = 0x3D00;

// The bytes of the file that hold every metadata field: a reader takes this many, or the whole
// file when it is shorter.
inline constexpr std::uint64_t kMetadataEnd = 0x971A;

// Within a file-table slot.
inline constexpr std::uint64_t kSlotUpdatedOffset = 0x38;
inline constexpr std::uint64_t kSlotAccessedOffset = 0x3C;

}  // namespace zelk::metadata
