/*
 * Checks where hash tables lie in a package and which tables an allocated count calls for.
 * Placement is held against hand-worked block numbers, a builder's own layout, the room the data
 * blocks leave, and the entry offsets that extraction uses. Apart from the builder comparison and
 * the field reading, the tests need no package bytes: geometry() makes a header from chosen
 * values.
 */
#include "stfs/hash_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "builder/package_builder.h"
#include "stfs/block_address.h"

namespace zelk {
namespace {

constexpr std::uint64_t kBlock = kBlockSize;

// The two arguments are stored independently, so callers must pass a matching pair: shift 1 with
// bit 0 of blockSeparation clear, shift 0 with it set.
PackageHeader geometry(std::int32_t tableShift, std::uint8_t blockSeparation) {
  PackageHeader header;
  header.tableShift = tableShift;
  header.firstBlockOffset = 0xA000;
  header.blockSeparation = blockSeparation;
  return header;
}

// Backing numbers of each table's first copy, worked out by hand from the layout: a table after
// data block 169, two after 28899 (the level-2 table first), one more after 57799.
TEST(HashTree, TablesLieWhereWorkedOutByHand) {
  struct Row {
    unsigned level;
    std::uint32_t index;
    std::uint64_t oneCopy, twoCopies;
  };
  // With one copy, level-0 table 170 is at 29073: before it stand 28900 data blocks, 170 level-0
  // tables, two level-1 tables and the level-2 table. With two copies those 173 tables take 346
  // blocks, which gives 29246.
  const std::vector<Row> rows = {
      {0, 0, 0, 0},           {0, 1, 172, 174},       {0, 2, 343, 346}, {0, 169, 28900, 29070},
      {0, 170, 29073, 29246}, {0, 340, 58144, 58488}, {1, 0, 171, 172}, {1, 1, 29072, 29244},
      {1, 2, 58143, 58486},   {2, 0, 29071, 29242},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "level " << row.level << ", table " << row.index);
    EXPECT_EQ(hashTableOffset(geometry(0, 1), row.level, row.index, 0),
              0xA000 + row.oneCopy * kBlock);
    EXPECT_EQ(hashTableOffset(geometry(1, 0), row.level, row.index, 0),
              0xA000 + row.twoCopies * kBlock);
    EXPECT_EQ(hashTableOffset(geometry(1, 0), row.level, row.index, 1),
              0xA000 + (row.twoCopies + 1) * kBlock);
  }
}

// The builder walks the block area group by group, apart from the reader's closed formulas.
TEST(HashTree, TablesLieWhereTheBuilderPutsThem) {
  struct Index {
    unsigned level;
    std::uint32_t index;
  };
  // The last table of each level is included: level-0 table 28899 covers data blocks 4912830 to
  // 4912999, so its offset is well past 4 GiB.
  const std::vector<Index> tables = {{0, 0},     {0, 1}, {0, 169}, {0, 170}, {0, 171}, {0, 340},
                                     {0, 28899}, {1, 0}, {1, 1},   {1, 2},   {1, 169}, {2, 0}};
  // Rounded up to whole blocks, these sizes put the first block at 0xA000 and at 0xB000.
  for (const std::uint32_t headerSize : {0x971Au, 0xAD0Eu}) {
    for (const unsigned separation : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message()
                   << "header " << headerSize << ", separation " << separation);
      builder::HeaderPlan plan;
      plan.headerSize = headerSize;
      plan.blockSeparation = static_cast<std::uint8_t>(separation);
      builder::PackageBuilder layout(plan);
      const PackageHeader header = readPackageHeader(layout.bytes());
      EXPECT_EQ(copyInUse(header), layout.copyInUse());
      for (const Index& table : tables) {
        for (unsigned copy = 0; copy < tableCopies(header); ++copy) {
          EXPECT_EQ(hashTableOffset(header, table.level, table.index, copy),
                    layout.tableOffset(table.level, table.index, copy))
              << "level " << table.level << ", table " << table.index << ", copy " << copy;
        }
      }
    }
  }
}

// The data blocks below the allocated count and every copy of every table they need fill the
// block area from its start to the last data block exactly: each block once, none left over.
TEST(HashTree, TablesFillTheHolesTheDataBlocksLeave) {
  for (const std::int32_t shift : {0, 1}) {
    const PackageHeader header = geometry(shift, shift == 0 ? 1 : 0);
    // Counts on both sides of a new level: 171 needs the first level-1 table, 28901 the level-2
    // table, and 57801 a third level-1 table. With one copy, 171 data blocks, two level-0 tables
    // and one level-1 table fill 174 blocks.
    for (const std::uint32_t allocated : {1u, 170u, 171u, 28900u, 28901u, 57801u, 200000u}) {
      SCOPED_TRACE(::testing::Message() << "shift " << shift << ", " << allocated << " blocks");
      const std::uint64_t end = backingBlockNumber(header, allocated - 1) + 1;
      std::vector<int> uses(end, 0);
      const auto use = [&](std::uint64_t offset) {
        const std::uint64_t backing = (offset - header.firstBlockOffset) / kBlock;
        // Keeps a misplaced table from writing outside the vector. A failed ASSERT leaves only
        // this lambda, so the loops go on.
        ASSERT_LT(backing, end);
        ++uses[backing];
      };
      for (std::uint32_t block = 0; block < allocated; ++block) use(blockOffset(header, block));
      for (unsigned level = 0; level <= 2; ++level) {
        for (std::uint32_t table = 0; table < tablesAtLevel(level, allocated); ++table) {
          for (unsigned copy = 0; copy < tableCopies(header); ++copy) {
            use(hashTableOffset(header, level, table, copy));
          }
        }
      }
      // A gap leaves a 0 and an overlap a 2 or more, so either one makes the count of ones fall
      // short of end.
      EXPECT_EQ(std::count(uses.begin(), uses.end(), 1), static_cast<std::ptrdiff_t>(end));
    }
  }
}

// A level-0 table is where extraction finds its blocks' hash entries, in either copy.
TEST(HashTree, LevelZeroTablesHoldTheEntriesExtractionReads) {
  for (const unsigned separation : {0u, 1u, 2u, 3u}) {
    const PackageHeader header =
        geometry((separation & 1) == 0 ? 1 : 0, static_cast<std::uint8_t>(separation));
    for (const std::uint32_t block : {0u, 169u, 170u, 28899u, 28900u, 4912999u}) {
      const std::uint32_t group = block / 170;
      // Block 169 has the last entry of table 0, at byte 169 * 24 = 4056; block 170 starts table 1
      // at byte 0.
      EXPECT_EQ(
          hashEntryOffset(header, block),
          hashTableOffset(header, 0, group, copyInUse(header)) + kHashEntrySize * (block % 170));
    }
  }
}

TEST(HashTree, LevelsAndTableCountsFollowTheAllocatedCount) {
  struct Row {
    std::uint32_t allocated;
    unsigned top;
    std::uint32_t levelZero, levelOne, levelTwo;
  };
  // Zero blocks still give one level-0 table. For 28901, both 28901 / 170 and 28901 / 28900 leave
  // a remainder of 1, so the counts round up to 171 and 2.
  const std::vector<Row> rows = {
      {0, 0, 1, 0, 0},       {1, 0, 1, 0, 0},       {170, 0, 1, 0, 0},           {171, 1, 2, 1, 0},
      {28900, 1, 170, 1, 0}, {28901, 2, 171, 2, 1}, {4913000, 2, 28900, 170, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.allocated);
    EXPECT_EQ(topLevel(row.allocated), row.top);
    EXPECT_EQ(tablesAtLevel(0, row.allocated), row.levelZero);
    EXPECT_EQ(tablesAtLevel(1, row.allocated), row.levelOne);
    EXPECT_EQ(tablesAtLevel(2, row.allocated), row.levelTwo);
  }
}

TEST(HashTree, CopiesFollowBlockSeparation) {
  struct Row {
    std::uint8_t separation;
    unsigned copies, inUse;
  };
  // Bit 1 counts only while bit 0 is clear: separation 2 picks the second copy, but 3 has a single
  // copy and stays at 0.
  for (const Row& row : std::vector<Row>{{0, 2, 0}, {1, 1, 0}, {2, 2, 1}, {3, 1, 0}}) {
    const PackageHeader header = geometry((row.separation & 1) == 0 ? 1 : 0, row.separation);
    EXPECT_EQ(tableCopies(header), row.copies) << int{row.separation};
    EXPECT_EQ(copyInUse(header), row.inUse) << int{row.separation};
  }
}

TEST(HashTree, FieldsAreReadFromTheirOffsets) {
  std::vector<std::uint8_t> block(kBlock, 0);
  // One hash rises and the other falls, so swapped fields or a start off by one byte would show.
  for (std::size_t i = 0; i < 20; ++i) {
    block[0x32C + i] = static_cast<std::uint8_t>(i + 1);
    block[0x381 + i] = static_cast<std::uint8_t>(0xF0 - i);
  }
  block[0x395] = 0x00;
  block[0x396] = 0x4A;
  block[0x397] = 0xF7;
  block[0x398] = 0x68;  // 4,913,000
  const HashTreeFields fields = readHashTreeFields(block);
  EXPECT_EQ(fields.allocatedBlocks, 4913000u);
  EXPECT_EQ(fields.headerHash[0], 1);
  EXPECT_EQ(fields.headerHash[19], 20);
  EXPECT_EQ(fields.topHash[0], 0xF0);
  EXPECT_EQ(fields.topHash[19], 0xF0 - 19);
  // Cut off: zeros.
  const HashTreeFields cut = readHashTreeFields(ByteView(block).first(0x390));
  // The first 0x390 bytes hold 15 of the top hash's 20 bytes, and such a partial field must read
  // as all zeros. The header hash ends before 0x340 and survives.
  EXPECT_EQ(cut.allocatedBlocks, 0u);
  EXPECT_EQ(cut.topHash, StoredHash{});
  EXPECT_EQ(cut.headerHash[19], 20);
}

}  // namespace
}  // namespace zelk
