// Where a package's hash tables lie and which of them a package of A allocated blocks has:
// functions of the header alone, like the block addressing, so that they read no byte. The tables
// fill exactly the blocks that the data blocks' numbering (stfs/block_address.h) leaves free.
#pragma once

#include <array>
#include <cstdint>

#include "stfs/byte_order.h"
#include "stfs/layout.h"
#include "stfs/package_header.h"

namespace zelk {

using StoredHash = std::array<std::uint8_t, kHashSize>;

// The header fields that the hash tree hangs from.
struct HashTreeFields {
  std::uint32_t allocatedBlocks = 0;
  StoredHash topHash{};
  StoredHash headerHash{};
};

// From the package's first block; a field not wholly inside reads as zeros.
HashTreeFields readHashTreeFields(ByteView firstBlock);

// The level of the top table: 0 up to 170 allocated blocks, 1 up to 28900, 2 beyond.
unsigned topLevel(std::uint32_t allocatedBlocks);

// How many tables of `level` cover `allocatedBlocks` blocks: at least one level-0 table, and none
// of a level above the top.
std::uint32_t tablesAtLevel(unsigned level, std::uint32_t allocatedBlocks);

// The data blocks under one table of `level`: 170, 28900 or 4,913,000.
std::uint32_t blocksUnder(unsigned level);

// 1, or 2 when each table keeps two copies; and the copy that blockSeparation picks.
unsigned tableCopies(const PackageHeader& header);
unsigned copyInUse(const PackageHeader& header);

// Offset within the package of copy `copy` of table `index` of `level` (level-0 table g covers
// data blocks 170*g on, level-1 table G 28900*G on; the level-2 table is index 0). 64-bit, as a
// table may lie past 4 GiB.
std::uint64_t hashTableOffset(const PackageHeader& header, unsigned level, std::uint32_t index,
                              unsigned copy);

}  // namespace zelk
