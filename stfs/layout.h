// The package format as the reader knows it: every offset, width and constant, each named once
// here and nowhere else. The code that reads a field takes its name from this file.
//
// A package is a header followed by 4096-byte blocks.
//
// Header (offsets from the start of the file). Extraction reads these fields and no others:
//   0x000  4 bytes        magic: "CON ", "LIVE" or "PIRS", case-sensitive
//   0x340  4 bytes  BE    headerSize: the first block starts at headerSize rounded up to 4096
//   0x360  4 bytes  BE    titleId
//   0x37B  1 byte         blockSeparation: bit 0 clear means two copies of each hash table;
//                         bit 1 then picks the second copy
//   0x37C  2 bytes  LE    fileTableBlockCount
//   0x37E  3 bytes  LE    fileTableBlockNumber
// Every field lies in the first block, so a package is one block long at least.
//
// A CON package's console certificate and signature, which extraction never reads either:
//   0x028  4 bytes  BE    the console key's public exponent
//   0x02C  128 bytes      its modulus: 16 eight-byte big-endian words, least significant first
//   0x1AC  128 bytes      the package's signature (PKCS#1 v1.5 over SHA-1 of 0x22C..0x343),
//                         stored as a little-endian number
// LIVE and PIRS packages are signed with a key that no package holds.
//
// Header metadata, which extraction never reads (every string UTF-16, big-endian, ended by U+0000
// or its field's end):
//   0x22C  16 x 16 bytes  licence entries: id (BE64), bits (BE32), flags (BE32)
//   0x32C  20 bytes       header hash: SHA-1 of 0x344 up to the first block
//   0x344  4 bytes  BE    content type
//   0x348  4 bytes  BE    metadata version: 0, 1 or 2; any other value is read as 1
//   0x34C  8 bytes  BE    content size
//   0x354  4 bytes  BE    media id
//   0x358  4 bytes  BE    version, shown a.b.c.d: bits 31-28, 27-24, 23-8, 7-0
//   0x35C  4 bytes  BE    base version, the same way
//   0x360                 titleId, above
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
// Block area: 4096-byte blocks from firstBlockOffset on. Each group of 170 data blocks is preceded
// by its level-0 hash table (one block, or two copies when tableShift is 1); the level-1 tables,
// each over 170 level-0 tables (28900 data blocks), and the one level-2 table sit after data
// blocks 169, 28899 (twice the usual room) and every 28900*k - 1 for k >= 2. Extraction never
// reads them. A hash table holds 170 entries of 24 bytes: a SHA-1 of its block (bytes 0..19), a
// status byte (20), and in a level-0 entry (bytes 21..23, BE) the data block that follows its
// block in a linked chain; only that field is read.
//
// The hash tree, which only verification reads: entry k of level-1 table G holds the SHA-1 of
// level-0 table 170*G + k, entry k of the level-2 table that of level-1 table k, and the top
// hash that of the top table: level-0 table 0 when the allocated count is at most 170, level-1
// table 0 when it is at most 28900, the level-2 table beyond. Each hash is of a whole 4096-byte
// copy of its table: for the top table, the copy blockSeparation picks.
//
// File table: a linked chain of blocks holding 64-byte slots, 64 to a block.
//   0x00  40 bytes        name field; the name is the first (flags & 0x3F) bytes of the slot
//   0x28  1 byte          flags: bits 0-5 name length, bit 6 contiguous, bit 7 directory
//   0x29  3 bytes  LE     blockCount
//   0x2F  3 bytes  LE     startBlock
//   0x32  2 bytes  BE     parentIndex, signed; -1 is the top level
//   0x34  4 bytes  BE     size
//   0x38  4 bytes  BE     updated, packed: date in the high 16 bits (bits 15-9 year - 1980,
//                         8-5 month, 4-0 day), time in the low 16 (15-11 hour, 10-5 minute,
//                         4-0 seconds / 2); no time zone is stored
//   0x3C  4 bytes  BE     accessed, packed the same way
// A slot whose name length is 0 is empty. Extraction reads neither timestamp, nor the second
// copy of the block count at 0x2C.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk {

// Header.
inline constexpr std::array<std::string_view, 3> kMagics = {"CON ", "LIVE", "PIRS"};
inline constexpr std::uint64_t kHeaderSizeOffset = 0x340;
inline constexpr std::uint64_t kTitleIdOffset = 0x360;
inline constexpr std::uint64_t kBlockSeparationOffset = 0x37B;
inline constexpr std::uint64_t kFileTableBlockCountOffset = 0x37C;
inline constexpr std::uint64_t kFileTableBlockNumberOffset = 0x37E;
// Bits of blockSeparation.
inline constexpr std::uint8_t kOneTableCopyBit = 0x01;  // set: one copy of each hash table
inline constexpr std::uint8_t kSecondCopyBit = 0x02;    // with two copies: the second is in use

// The console certificate of a CON package, and the package's signature after it.
inline constexpr std::uint64_t kCertificateExponentOffset = 0x028;  // BE32
// 1024 bits as 16 big-endian words of 8 bytes, the least significant word first.
inline constexpr std::uint64_t kCertificateModulusOffset = 0x02C;
inline constexpr std::size_t kModulusSize = 128;
inline constexpr std::size_t kModulusWordSize = 8;
// As long as the modulus, stored as one little-endian number: every byte in reverse.
inline constexpr std::uint64_t kPackageSignatureOffset = 0x1AC;

// Header metadata.
inline constexpr std::uint64_t kLicenceEntriesOffset = 0x22C;
inline constexpr std::size_t kLicenceEntryCount = 16;
inline constexpr std::uint64_t kLicenceEntrySize = 16;
inline constexpr std::uint64_t kHeaderHashOffset = 0x32C;
// Where the bytes that the header hash covers begin; they end at the first block.
inline constexpr std::uint64_t kHeaderHashedFrom = 0x344;
inline constexpr std::uint64_t kTopHashOffset = 0x381;
inline constexpr std::uint64_t kHashSize = 20;
// The bytes a CON package's signature covers: the licence entries, the header hash and the header
// size, and through the header hash everything after them.
inline constexpr std::uint64_t kSignedFrom = kLicenceEntriesOffset;
inline constexpr std::uint64_t kSignedEnd = kHeaderHashedFrom;

inline constexpr std::uint64_t kContentTypeOffset = 0x344;
inline constexpr std::uint64_t kMetadataVersionOffset = 0x348;
inline constexpr std::uint64_t kContentSizeOffset = 0x34C;
inline constexpr std::uint64_t kMediaIdOffset = 0x354;
inline constexpr std::uint64_t kVersionOffset = 0x358;
inline constexpr std::uint64_t kBaseVersionOffset = 0x35C;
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

// Block area.
inline constexpr std::uint32_t kBlockSize = 4096;
// Block numbers and block counts are 24-bit fields: this is the largest that either holds.
inline constexpr std::uint32_t kLargestBlockNumber = 0xFFFFFF;
// Data blocks under one level-0 table, which has an entry for each.
inline constexpr std::uint32_t kBlocksPerGroup = 170;
// Data blocks under one level-1 table: 170 level-0 tables' worth.
inline constexpr std::uint32_t kBlocksPerSuperGroup = kBlocksPerGroup * kBlocksPerGroup;
// Data blocks under the one level-2 table: the most that a tree of three levels covers.
inline constexpr std::uint32_t kLargestVerifiableCount = kBlocksPerSuperGroup * kBlocksPerGroup;
inline constexpr std::uint64_t kHashEntrySize = 24;
inline constexpr std::uint64_t kNextBlockOffset = 21;  // in a level-0 entry; 24 bits, BE
inline constexpr std::size_t kNextBlockWidth = 3;

// File table.
inline constexpr std::size_t kSlotSize = 64;
inline constexpr std::size_t kSlotsPerBlock = kBlockSize / kSlotSize;
inline constexpr std::uint64_t kSlotFlagsOffset = 0x28;
inline constexpr std::uint64_t kSlotBlockCountOffset = 0x29;
inline constexpr std::uint64_t kSlotStartBlockOffset = 0x2F;
inline constexpr std::uint64_t kSlotParentIndexOffset = 0x32;
inline constexpr std::uint64_t kSlotFileSizeOffset = 0x34;
inline constexpr std::uint64_t kSlotUpdatedOffset = 0x38;
inline constexpr std::uint64_t kSlotAccessedOffset = 0x3C;
// Bits of a slot's flags.
inline constexpr std::uint8_t kNameLengthMask = 0x3F;
inline constexpr std::uint8_t kContiguousBit = 0x40;
inline constexpr std::uint8_t kDirectoryBit = 0x80;

}  // namespace zelk
