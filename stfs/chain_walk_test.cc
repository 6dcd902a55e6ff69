#include "stfs/chain_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "stfs/stfs_package.h"
#include "tests/support/reader_oracle.h"

namespace zelk {
namespace {

using oracle::Bytes;

constexpr std::uint64_t kBlock = kBlockSize;
constexpr std::uint32_t kMaxBlockNumber = 0xFFFFFF;  // the largest 24-bit block number

// A package's bytes being made ready: patterned, with a header naming its first block at 0xA000
// written over their start when it is built.
struct TestImage {
  std::uint8_t blockSeparation = 1;
  platform::PageBuffer image;

  // The package over the bytes as they stand now.
  StfsPackage build() {
    std::copy_n("LIVE", 4, image.begin());
    std::fill_n(image.begin() + 0x340, 4, 0);
    image[0x342] = 0xA0;  // headerSize 0xA000, big-endian
    image[0x37B] = blockSeparation;
    LoadOutcome loaded = loadPackageFromMemory(std::move(image));
    EXPECT_EQ(loaded.status, LoadStatus::Accepted);
    return *loaded.package;
  }
};

// One hash-table copy (blockSeparation 1) or two with the first in use (blockSeparation 0).
TestImage patterned(std::int32_t tableShift, std::uint64_t imageSize) {
  TestImage made{static_cast<std::uint8_t>(tableShift == 0 ? 1 : 0), {}};
  const std::string pattern = builder::patternBytes(imageSize, 1);
  made.image.assign(pattern.begin(), pattern.end());
  return made;
}

void setNextBlockAt(TestImage& made, std::uint64_t entryOffset, std::uint32_t next) {
  made.image[entryOffset + 21] = static_cast<std::uint8_t>(next >> 16);
  made.image[entryOffset + 22] = static_cast<std::uint8_t>(next >> 8);
  made.image[entryOffset + 23] = static_cast<std::uint8_t>(next);
}

// The package's bytes at each offset, one block each, in order.
Bytes blocksAt(const StfsPackage& package, std::initializer_list<std::uint64_t> offsets) {
  Bytes blocks;
  for (std::uint64_t offset : offsets) {
    const std::size_t held = blocks.size();
    blocks.resize(held + kBlock);
    EXPECT_TRUE(package.source().read(offset, std::span(blocks).subspan(held)));
  }
  return blocks;
}

StfsPackage packageFrom(const builder::Bytes& bytes) {
  LoadOutcome outcome = oracle::loadBytes(bytes);
  EXPECT_EQ(outcome.status, LoadStatus::Accepted);
  return *outcome.package;
}

std::vector<std::uint8_t> contentsOf(std::uint32_t block) {
  const std::string text = builder::patternBytes(kBlock, 100 + block);
  return {text.begin(), text.end()};
}

Bytes concatenated(std::initializer_list<std::uint32_t> blocks) {
  Bytes bytes;
  for (std::uint32_t block : blocks) {
    const auto contents = contentsOf(block);
    bytes.insert(bytes.end(), contents.begin(), contents.end());
  }
  return bytes;
}

// A chain as the walk yields it: the blocks it reaches, read from the package, and whether it got
// through. The oracle's plain reading and chainIsReadable must say the same.
struct Walked {
  bool readable = false;
  Bytes blocks;
};

Walked walked(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
              bool contiguous) {
  Walked result;
  ChainWalk walk(package, start, count, contiguous);
  while (const auto offset = walk.nextBlock()) {
    const std::size_t held = result.blocks.size();
    result.blocks.resize(held + kBlock);
    EXPECT_TRUE(package.source().read(*offset, std::span(result.blocks).subspan(held)));
  }
  result.readable = !walk.damaged();
  Bytes plain;
  EXPECT_EQ(oracle::readBlockChain(package, start, count, contiguous, plain), result.readable);
  EXPECT_EQ(plain, result.blocks);
  EXPECT_EQ(chainIsReadable(package, start, count, contiguous), result.readable);
  return result;
}

TEST(ChainWalk, CountZeroYieldsNothingWhateverTheStart) {
  const StfsPackage package = patterned(0, 0xC000).build();
  for (const std::uint32_t start : {0u, 5000u, kMaxBlockNumber, 0xFFFFFFFFu}) {
    for (const bool contiguous : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "start " << start << " contiguous " << contiguous);
      const Walked chain = walked(package, start, 0, contiguous);
      EXPECT_TRUE(chain.readable);
      EXPECT_TRUE(chain.blocks.empty());
    }
  }
}

TEST(ChainWalk, LastBlockOfALinkedChainHasNoNextBlockLookedUp) {
  // Data block 169 is the last of its group and the image ends with it: the block its hash entry
  // names, and the next group's table, both lie outside.
  TestImage made = patterned(0, 0xB5000);
  setNextBlockAt(made, 0xAFD8, kMaxBlockNumber);
  const StfsPackage package = made.build();
  const Walked chain = walked(package, 169, 1, false);
  EXPECT_TRUE(chain.readable);
  EXPECT_EQ(chain.blocks, blocksAt(package, {0xB4000}));
}

TEST(ChainWalk, BlockEndingAtTheEndOfTheImageIsRead) {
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
    const StfsPackage package = patterned(c.tableShift, c.imageSize).build();
    const Walked chain = walked(package, 0, 1, false);
    EXPECT_EQ(chain.readable, c.read);
    if (c.read) {
      EXPECT_EQ(chain.blocks, blocksAt(package, {c.imageSize - kBlock}));
    } else {
      EXPECT_TRUE(chain.blocks.empty());
    }
  }
}

TEST(ChainWalk, FailingBlockEndsTheWalkAfterTheBlocksBeforeIt) {
  const StfsPackage package = patterned(0, 0xD000 + kBlock - 1).build();  // block 2 one byte short
  const Walked chain = walked(package, 0, 3, true);
  EXPECT_FALSE(chain.readable);
  EXPECT_EQ(chain.blocks, blocksAt(package, {0xB000, 0xC000}));
}

TEST(ChainWalk, ContiguousChainSkipsTheTablesBetweenGroups) {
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
    const StfsPackage package = patterned(c.tableShift, c.o4 + kBlock).build();
    const Walked chain = walked(package, 168, 4, true);
    EXPECT_TRUE(chain.readable);
    EXPECT_EQ(chain.blocks, blocksAt(package, {c.o1, c.o2, c.o3, c.o4}));
  }
}

TEST(ChainWalk, LinkedChainReadsOnlyTheNextBlockField) {
  TestImage made = patterned(0, 0x139000 + kBlock);
  // Data block 1's entry is at 0xA018; everything around its next-block field is noise.
  std::fill_n(made.image.begin() + 0xA018, 24 + 8, 0xFF);
  setNextBlockAt(made, 0xA018, 300);
  const StfsPackage package = made.build();
  const Walked chain = walked(package, 1, 2, false);
  EXPECT_TRUE(chain.readable);
  EXPECT_EQ(chain.blocks, blocksAt(package, {0xC000, 0x139000}));
}

TEST(ChainWalk, AllOnesNextBlockIsFollowedLikeAnyOther) {
  TestImage made = patterned(0, 0xC000);
  setNextBlockAt(made, 0xA000, kMaxBlockNumber);
  const StfsPackage package = made.build();
  const Walked chain = walked(package, 0, 2, false);
  EXPECT_FALSE(chain.readable);
  EXPECT_EQ(chain.blocks, blocksAt(package, {0xB000}));
}

// Data block 0xFFFFFF lies at 0x10183D1000; cut to 32 bits that would be inside this image.
TEST(ChainWalk, FarBlockOffsetsAreNotTruncatedTo32Bits) {
  TestImage made{1, {}};
  made.image.resize(0x183D2000);  // left uninitialised: only the first blocks are touched
  std::fill_n(made.image.begin(), 0xC000, 0x5A);
  setNextBlockAt(made, 0xA000, kMaxBlockNumber);
  const StfsPackage package = made.build();

  const Walked far = walked(package, kMaxBlockNumber, 1, true);
  EXPECT_FALSE(far.readable);
  EXPECT_TRUE(far.blocks.empty());
  const Walked linked = walked(package, 0, 2, false);
  EXPECT_FALSE(linked.readable);
  EXPECT_EQ(linked.blocks.size(), kBlock);
}

TEST(ChainWalk, HashEntriesComeFromTheCopyThatBitOneNames) {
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
    const Walked chain = walked(package, 0, 2, false);
    EXPECT_TRUE(chain.readable);
    EXPECT_EQ(chain.blocks, concatenated({0, 5}));
  }
}

TEST(ChainWalk, LoopingChainRepeatsItsBlock) {
  builder::PackageBuilder layout(builder::conPackage().header);
  layout.putBlock(7, contentsOf(7));
  layout.setNextBlock(7, 7);
  const StfsPackage package = packageFrom(layout.bytes());
  const Walked chain = walked(package, 7, 5, false);
  EXPECT_TRUE(chain.readable);
  EXPECT_EQ(chain.blocks, concatenated({7, 7, 7, 7, 7}));
}

TEST(ChainWalk, HugeCountFailingAtTheFirstBlockYieldsNothing) {
  const StfsPackage package = patterned(0, 0xC000).build();
  for (const bool contiguous : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "contiguous " << contiguous);
    const Walked chain = walked(package, 1, kMaxBlockNumber, contiguous);
    EXPECT_FALSE(chain.readable);
    EXPECT_TRUE(chain.blocks.empty());
  }
}

// The oracle appends to what its buffer holds, as the reader's chain reading once did, and keeps
// the blocks it read before a failure.
TEST(ReaderOracle, ReadBlockChainAppendsAndKeepsWhatCameBeforeAFailure) {
  const StfsPackage whole = patterned(1, 0xE000).build();
  Bytes out = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_TRUE(oracle::readBlockChain(whole, 0, 2, true, out));
  Bytes expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Bytes blocks = blocksAt(whole, {0xC000, 0xD000});
  expected.insert(expected.end(), blocks.begin(), blocks.end());
  EXPECT_EQ(out.size(), 8202u);
  EXPECT_EQ(out, expected);

  const StfsPackage cut = patterned(0, 0xD000 + kBlock - 1).build();
  out = {1, 2, 3};
  EXPECT_FALSE(oracle::readBlockChain(cut, 0, 3, true, out));
  expected = {1, 2, 3};
  const Bytes before = blocksAt(cut, {0xB000, 0xC000});
  expected.insert(expected.end(), before.begin(), before.end());
  EXPECT_EQ(out, expected);

  // Nothing is allocated for a chain that fails at its first block, whatever its count.
  const StfsPackage small = patterned(0, 0xC000).build();
  for (const bool contiguous : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "contiguous " << contiguous);
    out = {7, 8, 9};
    const std::size_t capacity = out.capacity();
    EXPECT_FALSE(oracle::readBlockChain(small, 1, kMaxBlockNumber, contiguous, out));
    EXPECT_EQ(out, (Bytes{7, 8, 9}));
    EXPECT_EQ(out.capacity(), capacity);
    EXPECT_TRUE(oracle::readBlockChain(small, 5000, 0, contiguous, out));
    EXPECT_EQ(out, (Bytes{7, 8, 9}));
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
  Bytes bytes;
  std::size_t count = 0;
};

Runs collectRuns(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
                 bool contiguous, std::uint64_t keep) {
  Runs runs;
  ChainRuns chain(package, start, count, contiguous, keep);
  while (const auto run = chain.next()) {
    EXPECT_NE(run->length, 0u);
    const std::size_t held = runs.bytes.size();
    runs.bytes.resize(held + run->length);
    EXPECT_TRUE(package.source().read(run->offset, std::span(runs.bytes).subspan(held)));
    ++runs.count;
  }
  return runs;
}

TEST(ChainRuns, CheckAgreesWithTheWholeChainAndRunsHoldItsPrefix) {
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
    const Walked whole = walked(package, chain.start, chain.count, chain.contiguous);
    EXPECT_EQ(whole.readable, chain.readable) << chain.what;
    if (!whole.readable) continue;
    EXPECT_EQ(whole.blocks.size(), std::size_t{chain.count} * kBlock) << chain.what;
    for (const std::uint64_t keep : keeps) {
      SCOPED_TRACE(::testing::Message() << chain.what << ", keep " << keep);
      const std::size_t kept = std::min<std::uint64_t>(keep, whole.blocks.size());
      EXPECT_EQ(
          collectRuns(package, chain.start, chain.count, chain.contiguous, keep).bytes,
          Bytes(whole.blocks.begin(), whole.blocks.begin() + static_cast<std::ptrdiff_t>(kept)));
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
  const StfsPackage package = patterned(0, 0xB9000).build();
  const Runs runs = collectRuns(package, 168, 4, true, 4 * kBlock);
  EXPECT_EQ(runs.count, 2u);
  EXPECT_EQ(runs.bytes, blocksAt(package, {0xB3000, 0xB4000, 0xB7000, 0xB8000}));
}

TEST(ChainRuns, LoopingChainOfTheLargestCountYieldsOnlyThePrefix) {
  const StfsPackage package = chainsPackage();
  const Bytes block = concatenated({4});
  EXPECT_EQ(collectRuns(package, 4, kMaxBlockNumber, false, 100).bytes,
            Bytes(block.begin(), block.begin() + 100));
}

}  // namespace
}  // namespace zelk
