// The hash tree, block counts and header hash that finishing writes, checked against a plain
// recomputation here: every digest taken afresh over the bytes where the format puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "builder/metadata_writer.h"
#include "builder/package_builder.h"
#include "builder/work_bombs.h"
#include "platform/sha1.h"
#include "stfs/byte_order.h"

namespace zelk::builder {
namespace {

constexpr std::uint32_t kGroup = 170;
constexpr std::uint32_t kSuperGroup = kGroup * kGroup;

platform::Sha1Digest digestOf(const Bytes& bytes, std::uint64_t at, std::uint64_t length) {
  return platform::sha1(std::span<const std::uint8_t>(bytes).subspan(at, length)).value();
}

platform::Sha1Digest storedAt(const Bytes& bytes, std::uint64_t at) {
  platform::Sha1Digest stored{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), stored.size(), stored.begin());
  return stored;
}

std::uint32_t tablesFor(std::uint32_t count, std::uint32_t perTable) {
  return std::max<std::uint32_t>(1, (count + perTable - 1) / perTable);
}

bool allZero(const Bytes& bytes, std::uint64_t from, std::uint64_t to) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     [](std::uint8_t byte) { return byte == 0; });
}

// One table above level 0: an entry for each child table's copy in use, zero beyond them, bytes
// 20-23 of each entry zero, the allocated count in the trailer.
void expectUpperTable(const Bytes& bytes, const PackageBuilder& layout, unsigned level,
                      std::uint32_t index, std::uint32_t children, std::uint32_t allocated) {
  SCOPED_TRACE(::testing::Message() << "level " << level << " table " << index);
  const std::uint64_t table = layout.tableOffset(level, index, layout.copyInUse());
  for (std::uint32_t k = 0; k < kGroup; ++k) {
    const std::uint64_t entry = table + 24 * std::uint64_t{k};
    const std::uint32_t child = index * kGroup + k;
    if (child < children) {
      const std::uint64_t childTable = layout.tableOffset(level - 1, child, layout.copyInUse());
      ASSERT_EQ(storedAt(bytes, entry), digestOf(bytes, childTable, kBlock)) << "entry " << k;
      EXPECT_TRUE(allZero(bytes, entry + 20, entry + 24)) << "entry " << k;
    } else {
      EXPECT_TRUE(allZero(bytes, entry, entry + 24)) << "entry " << k;
    }
  }
  EXPECT_EQ(read32be(bytes, table + 4080), allocated);
  EXPECT_TRUE(allZero(bytes, table + 4084, table + kBlock));
}

// Everything finishing promises of a package of `allocated` blocks.
void expectTreeHolds(const Bytes& bytes, const PackageBuilder& layout, std::uint32_t allocated) {
  ASSERT_EQ(read32be(bytes, 0x395), allocated);
  EXPECT_EQ(read32be(bytes, 0x399), 0u);
  ASSERT_EQ(bytes.size(), layout.dataBlockOffset(allocated - 1) + kBlock) << "the file's end";
  const unsigned copy = layout.copyInUse();
  for (std::uint32_t block = 0; block < allocated; ++block) {
    const std::uint64_t entry = layout.hashEntryOffset(block);
    ASSERT_EQ(storedAt(bytes, entry), digestOf(bytes, layout.dataBlockOffset(block), kBlock))
        << "data block " << block;
    ASSERT_EQ(bytes[entry + 20], 0x80) << "data block " << block;
  }
  const std::uint32_t levelZero = tablesFor(allocated, kGroup);
  for (std::uint32_t table = 0; table < levelZero; ++table) {
    const std::uint64_t at = layout.tableOffset(0, table, copy);
    EXPECT_TRUE(allZero(bytes, at + 4080, at + kBlock)) << "level-0 table " << table;
  }
  const unsigned top = allocated <= kGroup ? 0 : allocated <= kSuperGroup ? 1 : 2;
  const std::uint32_t levelOne = tablesFor(allocated, kSuperGroup);
  if (top >= 1) {
    for (std::uint32_t table = 0; table < levelOne; ++table) {
      expectUpperTable(bytes, layout, 1, table, levelZero, allocated);
    }
  }
  if (top == 2) expectUpperTable(bytes, layout, 2, 0, levelOne, allocated);
  EXPECT_EQ(storedAt(bytes, 0x381), digestOf(bytes, layout.tableOffset(top, 0, copy), kBlock))
      << "top hash";
  EXPECT_EQ(storedAt(bytes, 0x32C), digestOf(bytes, 0x344, layout.firstBlockOffset() - 0x344))
      << "header hash";
}

PackagePlan withFirstCopyInUse(PackagePlan plan) {
  plan.header.blockSeparation = 0;
  return plan;
}

// A few files of every chain layout, the table a linked chain of two blocks.
PackagePlan someFiles(PackagePlan plan) {
  plan.tableBlocks = 2;
  plan.entries = {
      directory("d"), file("a", patternBytes(5000, 1), 0),
      file("b", patternBytes(std::size_t{3} * kBlock, 2), -1, ChainLayout::Linked),
      file("c", patternBytes(std::size_t{9} * kBlock - 7, 3), 0, ChainLayout::Scattered)};
  return plan;
}

struct TreeCase {
  std::string name;
  PackagePlan plan;
  std::uint32_t allocated;
};

std::vector<TreeCase> treeCases() {
  std::vector<TreeCase> cases;
  const std::vector<std::pair<std::string, PackagePlan>> copies = {
      {"one copy", livePackage()},
      {"two copies, the second in use", conPackage()},
      {"two copies, the first in use", withFirstCopyInUse(conPackage())}};
  for (const auto& [name, plan] : copies) {
    // The table's 2 blocks and 2 + 3 + 9 of the files.
    cases.push_back({name + ", one level", someFiles(plan), 16});
    PackagePlan twoLevels = someFiles(plan);
    twoLevels.allocatedBlocks = 3 * kGroup + 5;
    cases.push_back({name + ", two levels", twoLevels, 3 * kGroup + 5});
  }
  // The most that two levels hold.
  PackagePlan full = someFiles(conPackage());
  full.allocatedBlocks = kSuperGroup;
  cases.push_back({"two levels, full", full, kSuperGroup});
  // A file beyond a gap: the blocks of the gap are counted and hashed as they lie.
  PackagePlan gap = someFiles(livePackage());
  gap.entries.back().firstDataBlock = 200;
  cases.push_back({"a gap before the last file", gap, 209});
  return cases;
}

TEST(PackageFinish, TreeCountsAndHeaderHashAreWhatTheBytesGive) {
  for (const TreeCase& test : treeCases()) {
    SCOPED_TRACE(test.name);
    const Bytes bytes = buildPackage(test.plan);
    expectTreeHolds(bytes, PackageBuilder(test.plan.header), test.allocated);
  }
}

// Past 28900 blocks a level-2 table stands over the level-1 tables, in the place after data block
// 28899; 119 MiB each, built once.
TEST(PackageFinish, ThreeLevelsHaveALevelTwoTableOverTheLevelOneTables) {
  for (PackagePlan plan : {livePackage(), conPackage()}) {
    SCOPED_TRACE(plan.header.magic);
    plan = someFiles(plan);
    plan.allocatedBlocks = kSuperGroup + kGroup + 1;
    const Bytes bytes = buildPackage(plan);
    expectTreeHolds(bytes, PackageBuilder(plan.header), kSuperGroup + kGroup + 1);
  }
}

// The copy not in use keeps the next-block decoys and nothing more: no digest of a block, and no
// higher-level table.
TEST(PackageFinish, TheCopyNotInUseIsLeftAsLaidOut) {
  for (const PackagePlan& plan : {conPackage(), withFirstCopyInUse(conPackage())}) {
    SCOPED_TRACE(int{plan.header.blockSeparation});
    PackagePlan twoLevels = someFiles(plan);
    twoLevels.allocatedBlocks = kGroup + 1;
    const Bytes finished = buildPackage(twoLevels);
    PackageBuilder unfinished(plan.header);
    layOutPackage(unfinished, twoLevels);
    const unsigned other = 1 - unfinished.copyInUse();
    const std::uint64_t decoys = unfinished.tableOffset(0, 0, other);
    ASSERT_LE(decoys + kBlock, unfinished.bytes().size());
    EXPECT_TRUE(std::equal(finished.begin() + static_cast<std::ptrdiff_t>(decoys),
                           finished.begin() + static_cast<std::ptrdiff_t>(decoys + kBlock),
                           unfinished.bytes().begin() + static_cast<std::ptrdiff_t>(decoys)));
    // Group 1 holds filler blocks only, which no chain links.
    for (const std::uint64_t table :
         {unfinished.tableOffset(0, 1, other), unfinished.tableOffset(1, 0, other)}) {
      EXPECT_TRUE(allZero(finished, table, table + kBlock)) << "table at " << table;
    }
  }
}

// A count below the blocks the files use: the header says it, the tree covers that many, and the
// blocks past it stay where they were.
TEST(PackageFinish, AnAllocatedCountBelowTheBlocksUsedLeavesTheRestInTheFile) {
  PackagePlan plan = someFiles(livePackage());
  const Bytes whole = buildPackage(plan);
  plan.allocatedBlocks = 10;
  const Bytes cut = buildPackage(plan);
  EXPECT_EQ(read32be(cut, 0x395), 10u);
  ASSERT_EQ(cut.size(), whole.size());
  const PackageBuilder layout(plan.header);
  for (std::uint32_t block = 0; block < 16; ++block) {
    const std::uint64_t at = layout.dataBlockOffset(block);
    EXPECT_TRUE(std::equal(cut.begin() + static_cast<std::ptrdiff_t>(at),
                           cut.begin() + static_cast<std::ptrdiff_t>(at + kBlock),
                           whole.begin() + static_cast<std::ptrdiff_t>(at)))
        << "data block " << block;
  }
  EXPECT_EQ(storedAt(cut, 0x381), digestOf(cut, layout.tableOffset(0, 0, 0), kBlock));
}

// Blocks relinked after building, then finished again: the tree is over the bytes as they are.
TEST(PackageFinish, FinishingAgainAfterAChangeHashesTheChange) {
  PackagePlan plan = someFiles(conPackage());
  PackageBuilder builder(plan.header);
  builder.bytes() = buildPackage(plan);
  builder.setNextBlock(4, 4);
  builder.finish();
  expectTreeHolds(builder.bytes(), PackageBuilder(plan.header), 16);
  EXPECT_EQ(read24be(builder.bytes(), builder.hashEntryOffset(4) + 21), 4u);
}

TEST(PackageFinish, MetadataWrittenAfterwardsKeepsTheCountsAndTheHeaderHashRight) {
  PackagePlan plan = someFiles(conPackage());
  Bytes bytes = buildPackage(plan);
  MetadataPlan metadata;
  metadata.displayNames = {u"A name"};
  metadata.thumbnail = pngImage();
  writeMetadata(bytes, metadata);
  expectTreeHolds(bytes, PackageBuilder(plan.header), 16);
}

TEST(PackageFinish, EveryWorkBombHasItsTree) {
  for (const WorkBomb bomb :
       {WorkBomb::LoopingFiles, WorkBomb::LoopingTable, WorkBomb::SelfNamingTable,
        WorkBomb::DeepFolders, WorkBomb::CaseFoldedTable, WorkBomb::CaseFoldedPairs}) {
    SCOPED_TRACE(std::string(workBombName(bomb)));
    const Bytes bytes = buildWorkBomb(bomb);
    const PackageBuilder layout(livePackage().header);
    const std::uint32_t allocated = read32be(bytes, 0x395).value_or(0);
    ASSERT_GT(allocated, 0u);
    expectTreeHolds(bytes, layout, allocated);
  }
}

// A package written with a hole is not finished: nothing in its header speaks for the hole.
TEST(PackageFinish, APackageWithAHoleIsLeftUnfinished) {
  PackagePlan plan = someFiles(livePackage());
  PackageBuilder builder(plan.header);
  builder.leaveHoleUntil(builder.dataBlockOffset(0));
  layOutPackage(builder, plan);
  builder.finish();
  EXPECT_EQ(read32be(builder.bytes(), 0x395), 0u);
  EXPECT_TRUE(allZero(builder.bytes(), 0x32C, 0x32C + 20));
}

}  // namespace
}  // namespace zelk::builder
