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
// Every field lies in the first block, so a package is one block long at least. The rest of the
// header (licences, the header hash, the top hash, names, images) is metadata; its fields belong
// in this section when something comes to read them.
//
// Block area: 4096-byte blocks from firstBlockOffset on. Each group of 170 data blocks is preceded
// by its level-0 hash table (one block, or two copies when tableShift is 1); the level-1 tables,
// each over 170 level-0 tables (28900 data blocks), and the one level-2 table sit after data
// blocks 169, 28899 (twice the usual room) and every 28900*k - 1 for k >= 2. Extraction never
// reads them. A hash table holds 170 entries of 24 bytes: a SHA-1 of its block (bytes 0..19), a
// status byte (20), and in a level-0 entry (bytes 21..23, BE) the data block that follows its
// block in a linked chain; only that field is read.
//
// File table: a linked chain of blocks holding 64-byte slots, 64 to a block.
//   0x00  40 bytes        name field; the name is the first (flags & 0x3F) bytes of the slot
//   0x28  1 byte          flags: bits 0-5 name length, bit 6 contiguous, bit 7 directory
//   0x29  3 bytes  LE     blockCount
//   0x2F  3 bytes  LE     startBlock
//   0x32  2 bytes  BE     parentIndex, signed; -1 is the top level
//   0x34  4 bytes  BE     size
// A slot whose name length is 0 is empty. The rest of the slot (a second copy of the block
// count, two timestamps) is metadata that extraction never reads.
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

// Block area.
inline constexpr std::uint32_t kBlockSize = 4096;
// Block numbers and block counts are 24-bit fields: this is the largest that either holds.
inline constexpr std::uint32_t kLargestBlockNumber = 0xFFFFFF;
// Data blocks under one level-0 table, which has an entry for each.
inline constexpr std::uint32_t kBlocksPerGroup = 170;
// Data blocks under one level-1 table: 170 level-0 tables' worth.
inline constexpr std::uint32_t kBlocksPerSuperGroup = kBlocksPerGroup * kBlocksPerGroup;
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
// Bits of a slot's flags.
inline constexpr std::uint8_t kNameLengthMask = 0x3F;
inline constexpr std::uint8_t kContiguousBit = 0x40;
inline constexpr std::uint8_t kDirectoryBit = 0x80;

}  // namespace zelk
