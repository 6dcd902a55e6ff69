#include "stfs/block_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zelk {
namespace {

constexpr std::uint64_t kBlock = kBlockSize;
constexpr std::uint32_t kMaxBlockNumber = 0xFFFFFF;  // the largest 24-bit block number

// A header of the given layout, with the fields that addressing reads set directly.
PackageHeader geometry(std::int32_t tableShift, std::uint64_t firstBlockOffset,
                       std::uint8_t blockSeparation) {
  PackageHeader header;
  header.tableShift = tableShift;
  header.firstBlockOffset = firstBlockOffset;
  header.blockSeparation = blockSeparation;
  return header;
}

// Block offsets worked out by hand from the layout, for both table layouts and two header sizes.
TEST(BlockAddress, MatchesHandComputedOffsets) {
  struct Row {
    std::uint32_t dataBlock;
    std::uint64_t backing0, offset0A, offset0B, backing1, offset1A, offset1B;
  };
  const std::vector<Row> rows = {
      {0, 1, 0xB000, 0xC000, 2, 0xC000, 0xD000},
      {1, 2, 0xC000, 0xD000, 3, 0xD000, 0xE000},
      {169, 170, 0xB4000, 0xB5000, 171, 0xB5000, 0xB6000},
      {170, 173, 0xB7000, 0xB8000, 176, 0xBA000, 0xBB000},
      {171, 174, 0xB8000, 0xB9000, 177, 0xBB000, 0xBC000},
      {339, 342, 0x160000, 0x161000, 345, 0x163000, 0x164000},
      {340, 344, 0x162000, 0x163000, 348, 0x166000, 0x167000},
      {28899, 29070, 0x7198000, 0x7199000, 29241, 0x7243000, 0x7244000},
      {28900, 29074, 0x719C000, 0x719D000, 29248, 0x724A000, 0x724B000},
      {28901, 29075, 0x719D000, 0x719E000, 29249, 0x724B000, 0x724C000},
      {86699, 87213, 0x154B7000, 0x154B8000, 87727, 0x156B9000, 0x156BA000},
      {86700, 87216, 0x154BA000, 0x154BB000, 87732, 0x156BE000, 0x156BF000},
      {0xFFFFFF, 16876487, 0x10183D1000, 0x10183D2000, 16975759, 0x1030799000, 0x103079A000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "data block " << row.dataBlock);
    EXPECT_EQ(backingBlockNumber(geometry(0, 0xA000, 1), row.dataBlock), row.backing0);
    EXPECT_EQ(blockOffset(geometry(0, 0xA000, 1), row.dataBlock), row.offset0A);
    EXPECT_EQ(blockOffset(geometry(0, 0xB000, 1), row.dataBlock), row.offset0B);
    EXPECT_EQ(backingBlockNumber(geometry(1, 0xA000, 0), row.dataBlock), row.backing1);
    EXPECT_EQ(blockOffset(geometry(1, 0xA000, 0), row.dataBlock), row.offset1A);
    EXPECT_EQ(blockOffset(geometry(1, 0xB000, 2), row.dataBlock), row.offset1B);
  }
}

TEST(BlockAddress, MatchesHandComputedHashEntries) {
  struct Row {
    std::uint32_t dataBlock;
    std::uint64_t table0, entry0A, table1, entry1BFirstCopy, entry1BSecondCopy;
  };
  const std::vector<Row> rows = {
      {0, 0, 0xA000, 0, 0xB000, 0xC000},
      {1, 0, 0xA018, 0, 0xB018, 0xC018},
      {169, 0, 0xAFD8, 0, 0xBFD8, 0xCFD8},
      {170, 172, 0xB6000, 174, 0xB9000, 0xBA000},
      {339, 172, 0xB6FD8, 174, 0xB9FD8, 0xBAFD8},
      {340, 343, 0x161000, 346, 0x165000, 0x166000},
      {28899, 28900, 0x70EEFD8, 29070, 0x7199FD8, 0x719AFD8},
      {28900, 29073, 0x719B000, 29246, 0x7249000, 0x724A000},
      {86700, 87215, 0x154B9000, 87730, 0x156BD000, 0x156BE000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "data block " << row.dataBlock);
    const std::uint64_t entryInTable = 24 * std::uint64_t{row.dataBlock % 170};
    EXPECT_EQ(hashEntryOffset(geometry(0, 0, 1), row.dataBlock),
              row.table0 * kBlock + entryInTable);
    EXPECT_EQ(hashEntryOffset(geometry(1, 0, 0), row.dataBlock),
              row.table1 * kBlock + entryInTable);
    EXPECT_EQ(hashEntryOffset(geometry(0, 0xA000, 1), row.dataBlock), row.entry0A);
    // With one copy, bit 1 of blockSeparation has no say.
    EXPECT_EQ(hashEntryOffset(geometry(0, 0xA000, 3), row.dataBlock), row.entry0A);
    EXPECT_EQ(hashEntryOffset(geometry(1, 0xB000, 0), row.dataBlock), row.entry1BFirstCopy);
    EXPECT_EQ(hashEntryOffset(geometry(1, 0xB000, 2), row.dataBlock), row.entry1BSecondCopy);
  }
}

// A package that arrives as a stream is read no further than this end, so every block a chain can
// name must lie before it: the highest start in both layouts, a linked chain's furthest block,
// and a contiguous chain of the largest count from the highest start, whose numbers run on past
// 24 bits. The figures are the block after that last block, worked out by hand.
TEST(BlockAddress, FurthestBlockEndFollowsTheLastBlockAnyChainCanReach) {
  struct Case {
    std::int32_t tableShift;
    std::uint64_t firstBlockOffset;
    std::uint8_t blockSeparation;
    std::uint64_t furthestEnd;
  };
  const std::vector<Case> cases = {
      {0, 0xA000, 1, 0x2030796000},
      {1, 0xA000, 0, 0x2060F24000},
      {1, 0xB000, 2, 0x2060F25000},
      {0, std::uint64_t{1} << 32, 1, 0x213078C000},
  };
  const std::uint32_t lastContiguousBlock = kMaxBlockNumber + (kMaxBlockNumber - 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "shift " << c.tableShift << ", first block at " << c.firstBlockOffset);
    const PackageHeader header = geometry(c.tableShift, c.firstBlockOffset, c.blockSeparation);
    EXPECT_EQ(furthestBlockEnd(header), c.furthestEnd);
    for (const std::uint32_t block : {0u, 169u, 28900u, kMaxBlockNumber, lastContiguousBlock}) {
      EXPECT_LE(blockOffset(header, block) + kBlock, c.furthestEnd) << block;
      EXPECT_LT(hashEntryOffset(header, block) + 24, c.furthestEnd) << block;
    }
    EXPECT_EQ(blockOffset(header, lastContiguousBlock) + kBlock, c.furthestEnd);
  }
}

}  // namespace
}  // namespace zelk
