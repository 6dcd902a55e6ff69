#include "stfs/block_address.h"

namespace zelk {
namespace {

// The tables in the numbering before a data block that are not its group's level-0 tables: the
// level-1 table of the first 28900 blocks after block 169, then after block 28899 the second
// level-1 table and the level-2 table, then one more level-1 table every 28900 blocks.
std::uint64_t higherTablesBefore(std::uint64_t dataBlock) {
  if (dataBlock >= kBlocksPerSuperGroup) return dataBlock / kBlocksPerSuperGroup + 2;
  if (dataBlock >= kBlocksPerGroup) return 1;
  return 0;
}

}  // namespace

std::uint64_t backingBlockNumber(const PackageHeader& header, std::uint32_t dataBlock) {
  const std::uint64_t n = dataBlock;
  const std::uint64_t levelZeroTables = n / kBlocksPerGroup + 1;
  return n + ((levelZeroTables + higherTablesBefore(n)) << header.tableShift);
}

std::uint64_t hashEntryOffset(const PackageHeader& header, std::uint32_t dataBlock) {
  const std::uint64_t n = dataBlock;
  const std::uint64_t group = n / kBlocksPerGroup;
  const std::uint64_t tableCopies = std::uint64_t{1} << header.tableShift;
  // Each group before this one is its data blocks and its level-0 table's copies; the first
  // group's table comes first of all, so it has no higher table before it.
  const std::uint64_t tableBlock =
      n < kBlocksPerGroup
          ? 0
          : group * (kBlocksPerGroup + tableCopies) + (higherTablesBefore(n) << header.tableShift);
  const bool secondCopy = header.tableShift == 1 && (header.blockSeparation & kSecondCopyBit) != 0;
  return header.firstBlockOffset + std::uint64_t{kBlockSize} * (tableBlock + (secondCopy ? 1 : 0)) +
         kHashEntrySize * (n % kBlocksPerGroup);
}

}  // namespace zelk
