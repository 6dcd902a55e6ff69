#include "stfs/hash_tree.h"

#include <algorithm>

#include "stfs/block_address.h"

namespace zelk {
namespace {

StoredHash hashAt(ByteView bytes, std::uint64_t offset) {
  StoredHash hash{};
  if (!fitsInside(bytes.size(), offset, kHashSize)) return hash;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), kHashSize, hash.begin());
  return hash;
}

std::uint32_t roundedUpQuotient(std::uint32_t count, std::uint32_t per) {
  return count / per + (count % per != 0 ? 1 : 0);
}

// The backing number of a table's first copy. A level-0 table stands just before its group's
// first data block. The first level-1 table stands just after data block 169; the level-2 table
// just after data block 28899, and the second level-1 table after it; every further level-1 table
// just before the level-0 table of the first group it covers.
std::uint64_t tableBacking(const PackageHeader& header, unsigned level, std::uint32_t index) {
  const std::uint64_t copies = tableCopies(header);
  if (level == 0) return backingBlockNumber(header, index * kBlocksPerGroup) - copies;
  if (level == 1 && index == 0) return backingBlockNumber(header, kBlocksPerGroup - 1) + 1;
  const std::uint32_t firstBlock = level == 1 ? index * kBlocksPerSuperGroup : kBlocksPerSuperGroup;
  const std::uint64_t levelZero = backingBlockNumber(header, firstBlock) - copies;
  return levelZero - (level == 1 ? copies : 2 * copies);
}

}  // namespace

HashTreeFields readHashTreeFields(ByteView firstBlock) {
  HashTreeFields fields;
  fields.allocatedBlocks = read32be(firstBlock, kAllocatedBlocksOffset).value_or(0);
  fields.topHash = hashAt(firstBlock, kTopHashOffset);
  fields.headerHash = hashAt(firstBlock, kHeaderHashOffset);
  return fields;
}

unsigned topLevel(std::uint32_t allocatedBlocks) {
  if (allocatedBlocks <= kBlocksPerGroup) return 0;
  return allocatedBlocks <= kBlocksPerSuperGroup ? 1 : 2;
}

std::uint32_t tablesAtLevel(unsigned level, std::uint32_t allocatedBlocks) {
  if (level > topLevel(allocatedBlocks)) return 0;
  return std::max<std::uint32_t>(1, roundedUpQuotient(allocatedBlocks, blocksUnder(level)));
}

std::uint32_t blocksUnder(unsigned level) {
  if (level == 0) return kBlocksPerGroup;
  return level == 1 ? kBlocksPerSuperGroup : kLargestVerifiableCount;
}

unsigned tableCopies(const PackageHeader& header) { return header.tableShift == 1 ? 2 : 1; }

unsigned copyInUse(const PackageHeader& header) {
  return header.tableShift == 1 && (header.blockSeparation & kSecondCopyBit) != 0 ? 1 : 0;
}

std::uint64_t hashTableOffset(const PackageHeader& header, unsigned level, std::uint32_t index,
                              unsigned copy) {
  return header.firstBlockOffset +
         std::uint64_t{kBlockSize} * (tableBacking(header, level, index) + copy);
}

}  // namespace zelk
