// Block addressing: where a data block, and the level-0 hash entry that names the block after it,
// lie in the package. Functions of the header alone, so that they read no byte.
#pragma once

#include <cstdint>

#include "stfs/layout.h"
#include "stfs/package_header.h"

namespace zelk {

// Position of a data block among all 4096-byte blocks from firstBlockOffset on.
std::uint64_t backingBlockNumber(const PackageHeader& header, std::uint32_t dataBlock);

inline std::uint64_t blockOffset(const PackageHeader& header, std::uint32_t dataBlock) {
  return header.firstBlockOffset +
         std::uint64_t{kBlockSize} * backingBlockNumber(header, dataBlock);
}

// Offset within the package of the data block's level-0 hash entry (the copy in use).
std::uint64_t hashEntryOffset(const PackageHeader& header, std::uint32_t dataBlock);

// The end of the furthest block that any chain can reach: nothing of a stream past it is ever
// read. Block numbers in the package are 24-bit and a block lies beyond every block numbered
// below it (and beyond its own hash entry), but a contiguous chain counts on past its start, so
// the furthest block is the last of the largest contiguous chain from the highest start:
// 0xFFFFFF + 0xFFFFFF - 1. With a header of 0xA000 bytes its end lies at 0x2030796000 (128.8
// GiB) with one copy of each hash table and at 0x2060F24000 (129.5 GiB) with two.
inline std::uint64_t furthestBlockEnd(const PackageHeader& header) {
  return blockOffset(header, kLargestBlockNumber + (kLargestBlockNumber - 1)) + kBlockSize;
}

}  // namespace zelk
