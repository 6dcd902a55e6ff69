#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "stfs/chain_verdicts.h"
#include "stfs/stfs_package.h"

namespace zelk {
namespace {

constexpr std::uint64_t kBlock = kBlockSize;
constexpr std::uint32_t kMaxBlockNumber = 0xFFFFFF;  // the largest 24-bit block number

// A package of the given layout whose fields are set directly, without a header in the image.
StfsPackage geometry(std::int32_t tableShift, std::uint64_t firstBlockOffset,
                     std::uint8_t blockSeparation) {
  StfsPackage package;
  package.tableShift = tableShift;
  package.firstBlockOffset = firstBlockOffset;
  package.blockSeparation = blockSeparation;
  return package;
}

// One hash-table copy (blockSeparation 1) or two with the first in use (blockSeparation 0).
StfsPackage patterned(std::int32_t tableShift, std::uint64_t imageSize) {
  StfsPackage package = geometry(tableShift, 0xA000, tableShift == 0 ? 1 : 0);
  const std::string pattern = builder::patternBytes(imageSize, 1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pattern.data());
  package.image.assign(bytes, bytes + pattern.size());
  return package;
}

void setNextBlockAt(StfsPackage& package, std::uint64_t entryOffset, std::uint32_t next) {
  package.image[entryOffset + 21] = static_cast<std::uint8_t>(next >> 16);
  package.image[entryOffset + 22] = static_cast<std::uint8_t>(next >> 8);
  package.image[entryOffset + 23] = static_cast<std::uint8_t>(next);
}

// The image's bytes at each offset, one block each, in order.
ByteBuffer blocksAt(const StfsPackage& package, std::initializer_list<std::uint64_t> offsets) {
  ByteBuffer blocks;
  for (std::uint64_t offset : offsets) {
    const auto* const from = package.image.begin() + static_cast<std::ptrdiff_t>(offset);
    blocks.insert(blocks.end(), from, from + kBlock);
  }
  return blocks;
}

StfsPackage packageFrom(const builder::Bytes& bytes) {
  LoadOutcome outcome = acceptImage(ImageBuffer(bytes.begin(), bytes.end()));
  EXPECT_EQ(outcome.status, LoadStatus::Accepted);
  return std::move(outcome.package);
}

std::vector<std::uint8_t> contentsOf(std::uint32_t block) {
  const std::string text = builder::patternBytes(kBlock, 100 + block);
  return {text.begin(), text.end()};
}

ByteBuffer concatenated(std::initializer_list<std::uint32_t> blocks) {
  ByteBuffer bytes;
  for (std::uint32_t block : blocks) {
    const auto contents = contentsOf(block);
    bytes.insert(bytes.end(), contents.begin(), contents.end());
  }
  return bytes;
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
    EXPECT_EQ(geometry(0, 0xA000, 1).backingBlockNumber(row.dataBlock), row.backing0);
    EXPECT_EQ(geometry(0, 0xA000, 1).blockOffset(row.dataBlock), row.offset0A);
    EXPECT_EQ(geometry(0, 0xB000, 1).blockOffset(row.dataBlock), row.offset0B);
    EXPECT_EQ(geometry(1, 0xA000, 0).backingBlockNumber(row.dataBlock), row.backing1);
    EXPECT_EQ(geometry(1, 0xA000, 0).blockOffset(row.dataBlock), row.offset1A);
    EXPECT_EQ(geometry(1, 0xB000, 2).blockOffset(row.dataBlock), row.offset1B);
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
    EXPECT_EQ(geometry(0, 0, 1).hashEntryOffset(row.dataBlock), row.table0 * kBlock + entryInTable);
    EXPECT_EQ(geometry(1, 0, 0).hashEntryOffset(row.dataBlock), row.table1 * kBlock + entryInTable);
    EXPECT_EQ(geometry(0, 0xA000, 1).hashEntryOffset(row.dataBlock), row.entry0A);
    // With one copy, bit 1 of blockSeparation has no say.
    EXPECT_EQ(geometry(0, 0xA000, 3).hashEntryOffset(row.dataBlock), row.entry0A);
    EXPECT_EQ(geometry(1, 0xB000, 0).hashEntryOffset(row.dataBlock), row.entry1BFirstCopy);
    EXPECT_EQ(geometry(1, 0xB000, 2).hashEntryOffset(row.dataBlock), row.entry1BSecondCopy);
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
    const StfsPackage package = geometry(c.tableShift, c.firstBlockOffset, c.blockSeparation);
    EXPECT_EQ(package.furthestBlockEnd(), c.furthestEnd);
    for (const std::uint32_t block : {0u, 169u, 28900u, kMaxBlockNumber, lastContiguousBlock}) {
      EXPECT_LE(package.blockOffset(block) + kBlock, c.furthestEnd) << block;
      EXPECT_LT(package.hashEntryOffset(block) + 24, c.furthestEnd) << block;
    }
    EXPECT_EQ(package.blockOffset(lastContiguousBlock) + kBlock, c.furthestEnd);
  }
}

TEST(ReadBlockChain, CountZeroAppendsNothingWhateverTheStart) {
  const StfsPackage package = patterned(0, 0xC000);
  for (const std::uint32_t start : {0u, 5000u, kMaxBlockNumber, 0xFFFFFFFFu}) {
    for (const bool contiguous : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "start " << start << " contiguous " << contiguous);
      ByteBuffer out = {1, 2, 3};
      EXPECT_TRUE(package.readBlockChain(start, 0, contiguous, out));
      EXPECT_EQ(out, (ByteBuffer{1, 2, 3}));
    }
  }
}

TEST(ReadBlockChain, LastBlockOfALinkedChainHasNoNextBlockLookedUp) {
  // Data block 169 is the last of its group and the image ends with it: the block its hash entry
  // names, and the next group's table, both lie outside.
  StfsPackage package = patterned(0, 0xB5000);
  setNextBlockAt(package, 0xAFD8, kMaxBlockNumber);
  ByteBuffer out;
  EXPECT_TRUE(package.readBlockChain(169, 1, false, out));
  EXPECT_EQ(out, blocksAt(package, {0xB4000}));
}

TEST(ReadBlockChain, BlockEndingAtTheEndOfTheImageIsRead) {
  struct Case {
    std::int32_t tableShift;
    std::uint64_t imageSize;
    bool read;
  };
  const std::vector<Case> cases = {
      {0, 0xC000, true},  {0, 0xBFFF, false}, {1, 0xD000, true},
      {1, 0xCFFF, false}, {1, 0xC000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "shift " << c.tableShift << " image " << std::hex << c.imageSize);
    const StfsPackage package = patterned(c.tableShift, c.imageSize);
    ByteBuffer out;
    EXPECT_EQ(package.readBlockChain(0, 1, false, out), c.read);
    if (c.read) {
      EXPECT_EQ(out, blocksAt(package, {c.imageSize - kBlock}));
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(ReadBlockChain, FailingBlockKeepsTheBlocksBeforeIt) {
  const StfsPackage package = patterned(0, 0xD000 + kBlock - 1);  // block 2 one byte short
  ByteBuffer out;
  EXPECT_FALSE(package.readBlockChain(0, 3, true, out));
  EXPECT_EQ(out, blocksAt(package, {0xB000, 0xC000}));
}

TEST(ReadBlockChain, ContiguousChainSkipsTheTablesBetweenGroups) {
  struct Case {
    std::int32_t tableShift;
    std::uint64_t o1, o2, o3, o4;
  };
  const std::vector<Case> cases = {
      {0, 0xB3000, 0xB4000, 0xB7000, 0xB8000},
      {1, 0xB4000, 0xB5000, 0xBA000, 0xBB000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shift " << c.tableShift);
    const StfsPackage package = patterned(c.tableShift, c.o4 + kBlock);
    ByteBuffer out;
    EXPECT_TRUE(package.readBlockChain(168, 4, true, out));
    EXPECT_EQ(out, blocksAt(package, {c.o1, c.o2, c.o3, c.o4}));
  }
}

TEST(ReadBlockChain, LinkedChainReadsOnlyTheNextBlockField) {
  StfsPackage package = patterned(0, 0x139000 + kBlock);
  // Data block 1's entry is at 0xA018; everything around its next-block field is noise.
  std::fill_n(package.image.begin() + 0xA018, 24 + 8, 0xFF);
  setNextBlockAt(package, 0xA018, 300);
  ByteBuffer out;
  EXPECT_TRUE(package.readBlockChain(1, 2, false, out));
  EXPECT_EQ(out, blocksAt(package, {0xC000, 0x139000}));
}

TEST(ReadBlockChain, AllOnesNextBlockIsFollowedLikeAnyOther) {
  StfsPackage package = patterned(0, 0xC000);
  setNextBlockAt(package, 0xA000, kMaxBlockNumber);
  ByteBuffer out;
  EXPECT_FALSE(package.readBlockChain(0, 2, false, out));
  EXPECT_EQ(out, blocksAt(package, {0xB000}));
}

// Data block 0xFFFFFF lies at 0x10183D1000; cut to 32 bits that would be inside this image.
TEST(ReadBlockChain, FarBlockOffsetsAreNotTruncatedTo32Bits) {
  StfsPackage package = geometry(0, 0xA000, 1);
  package.image.resize(0x183D2000);  // left uninitialised: only the first blocks are touched
  std::fill_n(package.image.begin(), 0xC000, 0x5A);
  setNextBlockAt(package, 0xA000, kMaxBlockNumber);

  ByteBuffer out;
  EXPECT_FALSE(package.readBlockChain(kMaxBlockNumber, 1, true, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(package.chainIsReadable(kMaxBlockNumber, 1, true));
  EXPECT_FALSE(package.readBlockChain(0, 2, false, out));
  EXPECT_EQ(out.size(), kBlock);
}

TEST(ReadBlockChain, HashEntriesComeFromTheCopyThatBitOneNames) {
  for (const int blockSeparation : {0, 1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << "blockSeparation " << blockSeparation);
    builder::HeaderPlan header;
    header.headerSize = 0xA000;
    header.blockSeparation = static_cast<std::uint8_t>(blockSeparation);
    builder::PackageBuilder layout(header);
    for (const std::uint32_t block : {0u, 5u, 6u}) layout.putBlock(block, contentsOf(block));
    layout.setNextBlock(0, 5);
    if (layout.twoTableCopies()) {
      // The other copy names another real block, so reading it would give the wrong bytes.
      const std::uint64_t decoy = layout.unusedHashEntryOffset(0);
      layout.bytes()[decoy + 23] = 6;
    }
    const StfsPackage package = packageFrom(layout.bytes());
    ByteBuffer out;
    EXPECT_TRUE(package.readBlockChain(0, 2, false, out));
    EXPECT_EQ(out, concatenated({0, 5}));
  }
}

TEST(ReadBlockChain, LoopingChainRepeatsItsBlock) {
  builder::PackageBuilder layout(builder::conPackage().header);
  layout.putBlock(7, contentsOf(7));
  layout.setNextBlock(7, 7);
  const StfsPackage package = packageFrom(layout.bytes());
  ByteBuffer out;
  EXPECT_TRUE(package.readBlockChain(7, 5, false, out));
  EXPECT_EQ(out, concatenated({7, 7, 7, 7, 7}));
}

TEST(ReadBlockChain, AppendsAfterWhatOutAlreadyHolds) {
  const StfsPackage package = patterned(1, 0xE000);
  ByteBuffer out = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_TRUE(package.readBlockChain(0, 2, true, out));
  ByteBuffer expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const ByteBuffer blocks = blocksAt(package, {0xC000, 0xD000});
  expected.insert(expected.end(), blocks.begin(), blocks.end());
  EXPECT_EQ(out.size(), 8202u);
  EXPECT_EQ(out, expected);
}

TEST(ReadBlockChain, HugeCountFailingAtTheFirstBlockAllocatesNothing) {
  const StfsPackage package = patterned(0, 0xC000);
  for (const bool contiguous : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "contiguous " << contiguous);
    ByteBuffer out = {7, 8, 9};
    const std::size_t capacity = out.capacity();
    EXPECT_FALSE(package.readBlockChain(1, kMaxBlockNumber, contiguous, out));
    EXPECT_EQ(out, (ByteBuffer{7, 8, 9}));
    EXPECT_EQ(out.capacity(), capacity);
  }
}

// Blocks 0 to 9 of a two-copy package; 0 -> 3 -> 1 linked, 4 names itself, 8 names the end.
StfsPackage chainsPackage() {
  builder::PackageBuilder layout(builder::conPackage().header);
  for (std::uint32_t block = 0; block < 10; ++block) {
    layout.putBlock(block, contentsOf(block));
    layout.setNextBlock(block, block + 1);
  }
  layout.setNextBlock(0, 3);
  layout.setNextBlock(3, 1);
  layout.setNextBlock(4, 4);
  layout.setNextBlock(8, builder::kEndOfChain);
  return packageFrom(layout.bytes());
}

// Every run in order, and how many there were.
struct Runs {
  ByteBuffer bytes;
  std::size_t count = 0;
};

Runs collectRuns(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
                 bool contiguous, std::uint64_t keep) {
  Runs runs;
  ChainRuns chain(package, start, count, contiguous, keep);
  while (const auto run = chain.next()) {
    EXPECT_FALSE(run->empty());
    runs.bytes.insert(runs.bytes.end(), run->begin(), run->end());
    ++runs.count;
  }
  return runs;
}

TEST(ChainRuns, CheckAgreesWithReadBlockChainAndRunsHoldItsPrefix) {
  struct Chain {
    const char* what;
    std::uint32_t start, count;
    bool contiguous, readable;
  };
  const std::vector<Chain> chains = {
      {"contiguous", 0, 5, true, true},
      {"linked out of order", 0, 3, false, true},
      {"looping", 4, 6, false, true},
      {"empty", 9999, 0, false, true},
      {"last block outside", 7, 4, true, false},
      {"next block field names a block outside", 8, 2, false, false},
      {"first block outside", 9999, 1, true, false},
  };
  const std::uint64_t keeps[] = {0,
                                 1,
                                 4095,
                                 4096,
                                 4097,
                                 3 * kBlock,
                                 5 * kBlock,
                                 6 * kBlock + 1,
                                 std::numeric_limits<std::uint64_t>::max()};
  const StfsPackage package = chainsPackage();
  for (const Chain& chain : chains) {
    ByteBuffer whole;
    const bool wholeRead =
        package.readBlockChain(chain.start, chain.count, chain.contiguous, whole);
    EXPECT_EQ(wholeRead, chain.readable) << chain.what;
    EXPECT_EQ(package.chainIsReadable(chain.start, chain.count, chain.contiguous), wholeRead)
        << chain.what;
    if (!wholeRead) continue;
    for (const std::uint64_t keep : keeps) {
      SCOPED_TRACE(::testing::Message() << chain.what << ", keep " << keep);
      const std::size_t kept = std::min<std::uint64_t>(keep, whole.size());
      EXPECT_EQ(collectRuns(package, chain.start, chain.count, chain.contiguous, keep).bytes,
                ByteBuffer(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept)));
    }
  }
}

// Adjacent blocks make one run, so a gather write lists as few pieces as the layout allows.
TEST(ChainRuns, AdjacentBlocksJoinIntoOneRun) {
  const StfsPackage package = chainsPackage();
  EXPECT_EQ(collectRuns(package, 0, 5, true, 5 * kBlock).count, 1u);
  EXPECT_EQ(collectRuns(package, 0, 5, true, 4 * kBlock + 1).count, 1u);
  // Blocks 0, 3 and 1 of the linked chain stand apart.
  EXPECT_EQ(collectRuns(package, 0, 3, false, 3 * kBlock).count, 3u);
  // A block that names itself repeats: each repeat is a run of its own.
  EXPECT_EQ(collectRuns(package, 4, 3, false, 3 * kBlock).count, 3u);
}

TEST(ChainRuns, ContiguousChainSplitsWhereHashTablesStandBetween) {
  const StfsPackage package = patterned(0, 0xB9000);
  const Runs runs = collectRuns(package, 168, 4, true, 4 * kBlock);
  EXPECT_EQ(runs.count, 2u);
  EXPECT_EQ(runs.bytes, blocksAt(package, {0xB3000, 0xB4000, 0xB7000, 0xB8000}));
}

TEST(ChainRuns, LoopingChainOfTheLargestCountYieldsOnlyThePrefix) {
  const StfsPackage package = chainsPackage();
  const ByteBuffer block = concatenated({4});
  EXPECT_EQ(collectRuns(package, 4, kMaxBlockNumber, false, 100).bytes,
            ByteBuffer(block.begin(), block.begin() + 100));
}

// Blocks 0 to 19 of a two-copy package, chains of every shape: a loop entered from a tail, a
// tail into a chain that leaves the package, a chain that ends outside, a block naming itself,
// and chains that join another part way.
StfsPackage shapesPackage() {
  builder::PackageBuilder layout(builder::conPackage().header);
  // Each list links its blocks in turn: every block names the one after it.
  const std::vector<std::vector<std::uint32_t>> chains = {
      {0, 1, 2, 3, 1},                     // 0, then the loop 1, 2, 3
      {4, 5, 6, 500},                      // leaves the package after 6
      {7, 8, 4},                           // joins 4's chain
      {9, 9},                              // names itself
      {10, 11, 12, builder::kEndOfChain},  // ends outside
      {13, 0},                             // joins the loop before it
      {14, 2},                             // and inside it
      {15, 16, 17, 18, 19, 15},            // a loop of five
  };
  for (const std::vector<std::uint32_t>& chain : chains) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      layout.putBlock(chain[i], contentsOf(chain[i]));
      layout.setNextBlock(chain[i], chain[i + 1]);
    }
  }
  return packageFrom(layout.bytes());
}

// Whatever the order of the questions, the remembered lengths give the answer of following each
// chain block by block.
TEST(ChainVerdicts, AgreeWithFollowingEveryChainInAnyOrder) {
  const StfsPackage package = shapesPackage();
  struct Question {
    std::uint32_t start, count;
    bool contiguous;
  };
  std::vector<Question> questions;
  for (std::uint32_t start = 0; start < 24; ++start) {
    for (const std::uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 20u, 21u, 1000u}) {
      questions.push_back({start, count, false});
      questions.push_back({start, count, true});
    }
  }
  questions.push_back({1, kMaxBlockNumber, false});
  questions.push_back({kMaxBlockNumber, 1, false});
  questions.push_back({kMaxBlockNumber, kMaxBlockNumber, true});
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "last question first" : "first question first");
    if (backwards) std::reverse(questions.begin(), questions.end());
    ChainVerdicts verdicts(package);
    for (const Question& q : questions) {
      EXPECT_EQ(verdicts.readable(q.start, q.count, q.contiguous),
                package.chainIsReadable(q.start, q.count, q.contiguous))
          << "start " << q.start << ", count " << q.count << ", contiguous " << q.contiguous;
    }
  }
}

}  // namespace
}  // namespace zelk
