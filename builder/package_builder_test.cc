/*
 * Checks the package builder by reading its output back at literal offsets. Tests that call
 * buildPackage also make a second PackageBuilder from the same header plan, write nothing to it,
 * and use it only to turn block numbers into offsets in the finished bytes, so the two must share
 * one plan. The layout test needs no package at all and compares offsets with tables of constants.
 * The last test compares an unfinished package in memory with its sparse file.
 */
#include "builder/package_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "stfs/byte_order.h"
#include "tests/support/test_support.h"

namespace zelk::builder {
namespace {

// A hash entry takes 24 bytes and its last three are the next block's number, so the field starts
// at byte 21. A failed read gives 0, which no test expects as a next block, so it shows as a
// mismatch.
std::uint32_t nextBlockIn(const Bytes& bytes, const PackageBuilder& layout, std::uint32_t block) {
  return read24be(bytes, layout.hashEntryOffset(block) + 21).value_or(0);
}

// With one table copy this reads the same entry as nextBlockIn.
std::uint32_t decoyIn(const Bytes& bytes, const PackageBuilder& layout, std::uint32_t block) {
  return read24be(bytes, layout.unusedHashEntryOffset(block) + 21).value_or(0);
}

// The slot's offset in a one-block table at data block 0.
std::uint64_t slotOffset(const PackageBuilder& layout, std::uint32_t slot) {
  // A slot takes 64 bytes, so only slots 0 to 63 lie in this block; slot 1 starts 0x40 into it.
  return layout.dataBlockOffset(0) + 64 * std::uint64_t{slot};
}

std::string magicOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.begin() + 4); }

TEST(PackageBuilder, ConDefaultsKeepTwoTableCopiesAndUseTheSecond) {
  PackagePlan plan = conPackage();
  plan.entries = {file("f", patternBytes(std::size_t{2} * kBlock, 2), -1, ChainLayout::Linked)};
  const Bytes bytes = buildPackage(plan);
  EXPECT_EQ(magicOf(bytes), "CON ");
  EXPECT_EQ(read32be(bytes, 0x340), 0x971Au);
  EXPECT_EQ(read32be(bytes, 0x360), plan.header.titleId);
  EXPECT_EQ(bytes[0x37B], 2);

  const PackageBuilder layout(plan.header);
  EXPECT_TRUE(layout.twoTableCopies());
  // The header size 0x971A is rounded up to a whole block, 0xA000. Two table copies of one block
  // each follow, the second in use, which puts data block 0 at 0xC000.
  EXPECT_EQ(layout.firstBlockOffset(), 0xA000u);
  EXPECT_EQ(layout.unusedHashEntryOffset(0), 0xA000u);
  EXPECT_EQ(layout.hashEntryOffset(0), 0xB000u);
  EXPECT_EQ(layout.dataBlockOffset(0), 0xC000u);
  // The table (block 0), then the file (blocks 1 and 2). A reader of the wrong copy must be led
  // to a block that is not there, not to another real one.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> links = {
      {0, kEndOfChain}, {1, 2}, {2, kEndOfChain}};
  for (const auto& [block, next] : links) {
    SCOPED_TRACE(::testing::Message() << "block " << block);
    EXPECT_EQ(nextBlockIn(bytes, layout, block), next);
    const std::uint32_t decoy = decoyIn(bytes, layout, block);
    EXPECT_NE(decoy, next);
    // The decoy's block must end past the end of the package. Three data blocks from 0xC000 end at
    // 0xF000: a decoy of 3 would end at 0x10000 and pass, while 2 would end exactly at 0xF000 and
    // fail.
    EXPECT_GT(layout.dataBlockOffset(decoy) + kBlock, bytes.size());
  }
}

TEST(PackageBuilder, LiveAndPirsDefaultsKeepOneTableCopy) {
  for (const auto& [magic, plan] : {std::pair{"LIVE", livePackage()}, {"PIRS", pirsPackage()}}) {
    SCOPED_TRACE(magic);
    const Bytes bytes = buildPackage(plan);
    EXPECT_EQ(magicOf(bytes), magic);
    EXPECT_EQ(read32be(bytes, 0x340), 0xAD0Eu);
    EXPECT_EQ(bytes[0x37B], 1);

    const PackageBuilder layout(plan.header);
    EXPECT_FALSE(layout.twoTableCopies());
    // 0xAD0E rounds up to 0xB000, and the single table takes one block, so data block 0 lands at
    // 0xC000 just as in a CON package.
    EXPECT_EQ(layout.firstBlockOffset(), 0xB000u);
    EXPECT_EQ(layout.hashEntryOffset(0), 0xB000u);
    EXPECT_EQ(layout.unusedHashEntryOffset(0), 0xB000u);
    EXPECT_EQ(layout.dataBlockOffset(0), 0xC000u);
  }
}

TEST(PackageBuilder, HeaderNamesATableSizedToItsSlots) {
  PackagePlan plan = livePackage();
  plan.tableFirstBlock = 5;
  plan.entries = {directory("d"), [] {
                    EntryPlan far = directory("far");
                    // Slot 64 is the 65th, one more than a block holds, so the table needs two
                    // blocks. Only two entries exist, so the size has to follow from the highest
                    // slot and not from the number of entries.
                    far.slot = 64;
                    return far;
                  }()};
  const Bytes bytes = buildPackage(plan);
  // The header's file-table fields are little-endian, as are the slot's block count and start
  // block, while next-block fields and the slot's parent and size are big-endian.
  EXPECT_EQ(read16le(bytes, 0x37C), 2);
  EXPECT_EQ(read24le(bytes, 0x37E), 5u);
  const PackageBuilder layout(plan.header);
  EXPECT_EQ(nextBlockIn(bytes, layout, 5), 6u);
  EXPECT_EQ(nextBlockIn(bytes, layout, 6), kEndOfChain);
}

TEST(PackageBuilder, LinkedChainIsConsecutiveAndItsLastBlockNamesTheEnd) {
  PackagePlan plan = conPackage();
  EntryPlan linked = file("f", patternBytes(3 * kBlock - 10, 1), -1, ChainLayout::Linked);
  linked.firstDataBlock = 10;
  plan.entries = {linked};
  const Bytes bytes = buildPackage(plan);
  const PackageBuilder layout(plan.header);
  const std::uint64_t slot = slotOffset(layout, 0);
  EXPECT_EQ(bytes[slot + 0x28], 0x01) << "name length 1, contiguous bit clear";
  EXPECT_EQ(read24le(bytes, slot + 0x29), 3u);
  EXPECT_EQ(read24le(bytes, slot + 0x2F), 10u);
  EXPECT_EQ(read32be(bytes, slot + 0x34), 3 * kBlock - 10);
  EXPECT_EQ(nextBlockIn(bytes, layout, 10), 11u);
  EXPECT_EQ(nextBlockIn(bytes, layout, 11), 12u);
  EXPECT_EQ(nextBlockIn(bytes, layout, 12), kEndOfChain);
}

TEST(PackageBuilder, ScatteredChainIsOutOfOrderAndHoldsTheContentsInChainOrder) {
  PackagePlan plan = conPackage();
  const std::string contents = patternBytes(8 * kBlock - 100, 3);
  EntryPlan scattered = file("s", contents, -1, ChainLayout::Scattered);
  scattered.firstDataBlock = 10;
  plan.entries = {scattered};
  const Bytes bytes = buildPackage(plan);
  const PackageBuilder layout(plan.header);
  const std::uint64_t slot = slotOffset(layout, 0);
  EXPECT_EQ(bytes[slot + 0x28] & 0x40, 0) << "contiguous bit clear";

  // The walk starts at the slot's start block and stops at eight blocks whatever the next-block
  // fields say, so a chain that loops fails the checks below instead of hanging the test.
  std::vector<std::uint32_t> chain = {read24le(bytes, slot + 0x2F).value_or(0)};
  while (chain.size() < 8) chain.push_back(nextBlockIn(bytes, layout, chain.back()));
  EXPECT_EQ(nextBlockIn(bytes, layout, chain.back()), kEndOfChain);

  std::vector<std::uint32_t> sorted = chain;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint32_t> expectedBlocks(8);
  std::iota(expectedBlocks.begin(), expectedBlocks.end(), 10);
  // Exactly 10 to 17 after sorting rules out a repeated, missing or foreign block.
  EXPECT_EQ(sorted, expectedBlocks);
  EXPECT_NE(chain, sorted) << "the chain must not run in block order";

  std::string stored;
  for (const std::uint32_t block : chain) {
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataBlockOffset(block));
    stored.append(at, at + kBlock);
  }
  // Eight blocks hold 32768 bytes and the contents 32668, so the last 100 are padding and are cut
  // off before comparing.
  EXPECT_EQ(stored.substr(0, contents.size()), contents);
}

TEST(PackageBuilder, ContiguousFileAndDirectorySlots) {
  PackagePlan plan = livePackage();
  const std::string contents = patternBytes(2 * kBlock + 1, 4);
  plan.entries = {directory("dir"), file("file", contents, 0)};
  const Bytes bytes = buildPackage(plan);
  const PackageBuilder layout(plan.header);

  const std::uint64_t dir = slotOffset(layout, 0);
  // 0x80 marks a directory, 0x40 is the contiguous bit and the low bits hold the name's length, so
  // "dir" gives 0xC3.
  EXPECT_EQ(bytes[dir + 0x28], 0x80 | 0x40 | 3);
  EXPECT_EQ(read24le(bytes, dir + 0x29), 0u);
  EXPECT_EQ(read24le(bytes, dir + 0x2F), 0u);
  EXPECT_EQ(read16be(bytes, dir + 0x32), 0xFFFF);
  EXPECT_EQ(read32be(bytes, dir + 0x34), 0u);

  const std::uint64_t fileSlot = slotOffset(layout, 1);
  EXPECT_EQ(bytes[fileSlot + 0x28], 0x40 | 4);
  EXPECT_EQ(read24le(bytes, fileSlot + 0x29), 3u);
  EXPECT_EQ(read16be(bytes, fileSlot + 0x32), 0);
  EXPECT_EQ(read32be(bytes, fileSlot + 0x34), contents.size());
  const std::uint32_t start = read24le(bytes, fileSlot + 0x2F).value_or(0);
  std::string stored;
  // A contiguous file is read by counting block numbers up, without its hash entries. Each offset
  // still comes from the layout, since tables can stand between consecutive data blocks.
  for (std::uint32_t block = start; block < start + 3; ++block) {
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataBlockOffset(block));
    stored.append(at, at + kBlock);
  }
  EXPECT_EQ(stored.substr(0, contents.size()), contents);
}

// Offsets worked out by hand from the layout; the builder walks the groups rather than using
// closed formulas, so agreeing with these checks it on its own.
TEST(PackageBuilder, LayoutMatchesHandComputedOffsets) {
  // These header sizes are already whole blocks, so the first table starts right at them. A block
  // separation of 1 keeps one table copy; 0 and 2 keep two and use the first and the second.
  HeaderPlan oneCopy;
  oneCopy.headerSize = 0xA000;
  oneCopy.blockSeparation = 1;
  HeaderPlan firstCopy;
  firstCopy.headerSize = 0xB000;
  firstCopy.blockSeparation = 0;
  HeaderPlan secondCopy = firstCopy;
  secondCopy.blockSeparation = 2;
  const PackageBuilder shift0(oneCopy);
  const PackageBuilder shift1First(firstCopy);
  const PackageBuilder shift1Second(secondCopy);

  struct BlockRow {
    std::uint32_t dataBlock;
    std::uint64_t offsetShift0, offsetShift1;
  };
  // Several rows sit on either side of a table. With one copy, block 169 starts at 0xB4000, a
  // level-1 table takes 0xB5000 and the next level-0 table 0xB6000, so block 170 starts at
  // 0xB7000. Block 0xFFFFFF, the highest a 24-bit field can name, lies past 4 GiB, so an offset
  // cut to 32 bits would fail.
  const std::vector<BlockRow> blocks = {
      {0, 0xB000, 0xD000},
      {169, 0xB4000, 0xB6000},
      {170, 0xB7000, 0xBB000},
      {340, 0x162000, 0x167000},
      {28899, 0x7198000, 0x7244000},
      {28900, 0x719C000, 0x724B000},
      {86700, 0x154BA000, 0x156BF000},
      {0xFFFFFF, 0x10183D1000, 0x103079A000},
  };
  for (const BlockRow& row : blocks) {
    SCOPED_TRACE(::testing::Message() << "data block " << row.dataBlock);
    EXPECT_EQ(shift0.dataBlockOffset(row.dataBlock), row.offsetShift0);
    EXPECT_EQ(shift1First.dataBlockOffset(row.dataBlock), row.offsetShift1);
  }

  struct EntryRow {
    std::uint32_t dataBlock;
    std::uint64_t entryShift0, entryFirstCopy, entrySecondCopy;
  };
  // An entry lies at its group's table plus 24 times the block number modulo 170. Block 339 is
  // entry 169 of group 1: 169 * 24 = 0xFD8, added to the table at 0xB6000.
  const std::vector<EntryRow> entries = {
      {1, 0xA018, 0xB018, 0xC018},
      {169, 0xAFD8, 0xBFD8, 0xCFD8},
      {339, 0xB6FD8, 0xB9FD8, 0xBAFD8},
      {340, 0x161000, 0x165000, 0x166000},
      {28899, 0x70EEFD8, 0x7199FD8, 0x719AFD8},
      {86700, 0x154B9000, 0x156BD000, 0x156BE000},
  };
  for (const EntryRow& row : entries) {
    SCOPED_TRACE(::testing::Message() << "data block " << row.dataBlock);
    EXPECT_EQ(shift0.hashEntryOffset(row.dataBlock), row.entryShift0);
    EXPECT_EQ(shift1First.hashEntryOffset(row.dataBlock), row.entryFirstCopy);
    EXPECT_EQ(shift1First.unusedHashEntryOffset(row.dataBlock), row.entrySecondCopy);
    EXPECT_EQ(shift1Second.hashEntryOffset(row.dataBlock), row.entrySecondCopy);
    EXPECT_EQ(shift1Second.unusedHashEntryOffset(row.dataBlock), row.entryFirstCopy);
  }

  EXPECT_EQ(shift0.copyInUse(), 0u);
  EXPECT_EQ(shift1First.copyInUse(), 0u);
  EXPECT_EQ(shift1Second.copyInUse(), 1u);
  // Level 1 right after data block 169 and before every further 28900th; level 2 before the
  // second level-1 table, after data block 28899.
  struct TableRow {
    unsigned level;
    std::uint32_t index;
    std::uint64_t offsetShift0, firstCopy, secondCopy;
  };
  const std::vector<TableRow> tables = {
      {0, 0, 0xA000, 0xB000, 0xC000},
      {0, 2, 0x161000, 0x165000, 0x166000},
      {0, 510, 0x154B9000, 0x156BD000, 0x156BE000},
      {1, 0, 0xB5000, 0xB7000, 0xB8000},
      {1, 1, 0x719A000, 0x7247000, 0x7248000},
      {1, 3, 0x154B8000, 0x156BB000, 0x156BC000},
      {2, 0, 0x7199000, 0x7245000, 0x7246000},
  };
  for (const TableRow& row : tables) {
    SCOPED_TRACE(::testing::Message() << "level " << row.level << " table " << row.index);
    EXPECT_EQ(shift0.tableOffset(row.level, row.index, 0), row.offsetShift0);
    // With one copy, asking for copy 1 must give the same table and not the block after it, which
    // for the first table is data block 0.
    EXPECT_EQ(shift0.tableOffset(row.level, row.index, 1), row.offsetShift0);
    EXPECT_EQ(shift1First.tableOffset(row.level, row.index, 0), row.firstCopy);
    EXPECT_EQ(shift1First.tableOffset(row.level, row.index, 1), row.secondCopy);
  }
}

// A package written with a hole holds, byte for byte, what the same package laid out in memory
// holds, and is as long as asked. Neither is finished: a hole keeps none of the bytes a hash tree
// covers.
TEST(PackageBuilder, SparsePackageHoldsTheBytesOfThePackageBuiltInMemory) {
  for (PackagePlan plan : {conPackage(), livePackage()}) {
    SCOPED_TRACE(plan.header.magic);
    plan.tableFirstBlock = 340;
    plan.entries = {file("a", patternBytes(5000, 1)),
                    file("b", patternBytes(9000, 2), -1, ChainLayout::Scattered)};
    PackageBuilder layout(plan.header);
    layOutPackage(layout, plan);
    // This moves out only the image; the offsets asked of the layout below come from its header
    // plan and still hold.
    const Bytes inMemory = layout.take();
    // Block 340 is 2 * 170, the first of its group, so its entry is the very start of the level-0
    // table. The hole must end before both copies, as the unused one gets decoys: for CON that is
    // 0x164000, with the copy in use at 0x165000.
    const std::uint64_t holeEnd =
        std::min(layout.hashEntryOffset(340), layout.unusedHashEntryOffset(340));
    // A folder of the test's own: runs of the suite side by side must not share the file.
    const zelk::testing::TempDir dir;
    const std::string path = (dir / "sparse-package").string();
    ASSERT_TRUE(writeSparsePackage(plan, holeEnd, inMemory.size() + 100, path));
    Bytes written;
    {
      std::ifstream in(path, std::ios::binary);
      // Stream buffer iterators take every byte as it is, where formatted reading would skip those
      // that look like white space.
      written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }  // closed, so that Windows lets it be removed
    // A wrong length has to stop the test here, because std::equal below is given no end for the
    // written bytes and would run past a shorter file.
    ASSERT_EQ(written.size(), inMemory.size() + 100);
    EXPECT_TRUE(std::equal(inMemory.begin(), inMemory.end(), written.begin()));
    EXPECT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(inMemory.size()),
                            written.end(), [](std::uint8_t byte) { return byte == 0; }));
  }
}

}  // namespace
}  // namespace zelk::builder
