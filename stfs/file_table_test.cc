/*
 * Checks the decoding of single 64-byte slots, the reading of a whole file table through its block
 * chain, and the lookup of entries by slot index. Slot tests write raw bytes at fixed places and
 * compare the decoded fields. Table tests build a package in memory from a plan, load it and read
 * its table back. Looping tables are compared with a list made the long way, by copying out the
 * chain with its repeats and decoding slot after slot. Entry names are views, so the bytes behind
 * them must stay alive while they are compared.
 */
#include "stfs/file_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/reader_oracle.h"

namespace zelk {
namespace {

using Slot = std::array<std::uint8_t, kSlotSize>;

constexpr std::uint8_t kUnread = 0xEE;  // in the fields that are never read, and in the stamps

// Numbers are given as stored bytes, not values, so that a case fixes their byte order: the block
// count and start block are little-endian, the parent and size big-endian. The default parent 0xFF
// 0xFF decodes to -1.
struct SlotBytes {
  std::string nameField;  // at 0x00, at most 40 bytes; the rest of the field is zero
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 3> blockCount = {0, 0, 0};
  std::array<std::uint8_t, 3> startBlock = {0, 0, 0};
  std::array<std::uint8_t, 2> parent = {0xFF, 0xFF};
  std::array<std::uint8_t, 4> size = {0, 0, 0, 0};
};

// The offsets are written out instead of taken from stfs/layout.h, so a wrong constant there makes
// these tests fail.
Slot slotOf(const SlotBytes& fields) {
  Slot slot{};
  std::copy(fields.nameField.begin(), fields.nameField.end(), slot.begin());
  slot[0x28] = fields.flags;
  std::copy(fields.blockCount.begin(), fields.blockCount.end(), slot.begin() + 0x29);
  // These three bytes reach an entry only as part of a name longer than 40 bytes.
  std::fill_n(slot.begin() + 0x2C, 3, kUnread);
  std::copy(fields.startBlock.begin(), fields.startBlock.end(), slot.begin() + 0x2F);
  std::copy(fields.parent.begin(), fields.parent.end(), slot.begin() + 0x32);
  std::copy(fields.size.begin(), fields.size.end(), slot.begin() + 0x34);
  std::fill_n(slot.begin() + 0x38, 8, kUnread);
  return slot;
}

// An expected entry, its fields in the order the slot holds them; both stamps 0xEEEEEEEE, as
// slotOf leaves them.
FileEntry entryWith(std::int32_t index, std::string_view name, bool isDirectory, bool contiguous,
                    std::uint32_t blockCount, std::uint32_t startBlock, std::int16_t parentIndex,
                    std::uint32_t size) {
  FileEntry entry;
  entry.index = index;
  entry.name = name;
  entry.isDirectory = isDirectory;
  entry.contiguous = contiguous;
  entry.blockCount = blockCount;
  entry.startBlock = startBlock;
  entry.parentIndex = parentIndex;
  entry.size = size;
  entry.updated = 0xEEEEEEEE;
  entry.accessed = 0xEEEEEEEE;
  return entry;
}

// FileEntry has no comparison of its own, so a new field must be added here to be checked. Names
// are compared by content, not by where they are stored.
void expectSameEntry(const FileEntry& actual, const FileEntry& expected) {
  EXPECT_EQ(actual.index, expected.index);
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.isDirectory, expected.isDirectory);
  EXPECT_EQ(actual.contiguous, expected.contiguous);
  EXPECT_EQ(actual.blockCount, expected.blockCount);
  EXPECT_EQ(actual.startBlock, expected.startBlock);
  EXPECT_EQ(actual.parentIndex, expected.parentIndex);
  EXPECT_EQ(actual.size, expected.size);
  EXPECT_EQ(actual.updated, expected.updated);
  EXPECT_EQ(actual.accessed, expected.accessed);
}

std::string bytesText(std::initializer_list<std::uint8_t> bytes) {
  // Sized first and then filled by position, so zero bytes remain part of the text.
  std::string text(bytes.size(), '\0');
  std::ranges::transform(bytes, text.begin(),
                         [](std::uint8_t byte) { return static_cast<char>(byte); });
  return text;
}

TEST(DecodeFileEntry, FieldsAreTakenFromTheirBytes) {
  struct Case {
    const char* what;
    SlotBytes slot;
    std::int32_t index;
    std::optional<FileEntry> expected;
  };
  // The expected entries hold views of this string and the three below, so these must be declared
  // before `cases` and outlive it.
  const std::string fortyNs(40, 'n');
  // A name of 63 bytes takes in the flags byte and everything after it up to the last byte.
  const std::string longName =
      fortyNs +
      bytesText({0x3F, 1, 2, 3, kUnread, kUnread, kUnread, 4, 5, 6, 0x80, 0x00, 0x81, 2, 3, 4}) +
      std::string(7, static_cast<char>(kUnread));
  // 40 bytes of name field, 16 from the flags to the end of the size, and 7 of the 8 stamp bytes
  // make 63, the most that six length bits can say. The slot's last byte stays outside.
  const std::string allFlagsName =
      fortyNs +
      bytesText({0xFF, 0, 0, 0, kUnread, kUnread, kUnread, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}) +
      std::string(7, static_cast<char>(kUnread));
  // The length is passed because construction from the bare literal would stop at the first zero
  // and leave "ab".
  const std::string paddedName("ab\0\0\0", 5);
  // In the flags, 0x80 marks a directory, 0x40 a contiguous file, and the low six bits are the
  // name length: 0x85 is a directory with 5 bytes of name, and 0xC0 has length 0 and so is empty.
  // Block count bytes 1, 2, 3 read as 0x030201 = 197121, while size bytes 0, 0, 0x10, 0 read as
  // 4096.
  const std::vector<Case> cases = {
      {"flags 0x85: directory, 5-byte name, not contiguous",
       {"Media", 0x85},
       3,
       entryWith(3, "Media", true, false, 0, 0, -1, 0)},
      {"flags 0x45: contiguous file",
       {"a.bin", 0x45, {1, 2, 3}, {4, 5, 6}, {0x00, 0x05}, {0x00, 0x00, 0x10, 0x00}},
       9,
       entryWith(9, "a.bin", false, true, 197121, 0x060504, 5, 4096)},
      {"flags 0x05: linked file, high bits of every number set",
       {"b.bin", 0x05, {0xFF, 0xFE, 0xFD}, {0xFC, 0xFB, 0xFA}, {0xFF, 0xFE}, {0x81, 2, 3, 4}},
       67,
       entryWith(67, "b.bin", false, false, 0xFDFEFF, 0xFAFBFC, -2, 0x81020304)},
      {"flags 0xC0: empty whatever the other bytes", {"ghost", 0xC0, {1, 0, 0}}, 1, std::nullopt},
      {"flags 0x00: empty", {"x", 0x00}, 1, std::nullopt},
      {"name length 40 fills the name field",
       {fortyNs, 0x28, {0, 0, 0}, {0, 0, 0}, {0x7F, 0xFF}},
       0,
       entryWith(0, fortyNs, false, false, 0, 0, 32767, 0)},
      {"name length 63 runs past the name field",
       {fortyNs, 0x3F, {1, 2, 3}, {4, 5, 6}, {0x80, 0x00}, {0x81, 2, 3, 4}},
       5,
       entryWith(5, longName, false, false, 197121, 0x060504, -32768, 0x81020304)},
      {"zero padding within the name length is kept",
       {std::string("ab\0\0\0", 5), 0x05},
       2,
       entryWith(2, paddedName, false, false, 0, 0, -1, 0)},
      {"flags 0xFF: directory, contiguous, 63-byte name",
       {fortyNs, 0xFF, {0, 0, 0}, {0, 0, 0}, {0xFF, 0xFF}},
       4,
       entryWith(4, allFlagsName, true, true, 0, 0, -1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept in a variable because the decoded name views the slot; a temporary would be gone before
    // the comparison.
    const Slot slot = slotOf(c.slot);
    const std::optional<FileEntry> entry = decodeFileEntry(slot, c.index);
    ASSERT_EQ(entry.has_value(), c.expected.has_value());
    if (entry) expectSameEntry(*entry, *c.expected);
  }
}

TEST(DecodeFileEntry, ParentIndexIsSignedBigEndian) {
  struct Case {
    std::array<std::uint8_t, 2> bytes;
    std::int16_t parent;
  };
  // The pair 0x01 0x02 tells the byte orders apart, 258 against 513. The pair 0x80 0x00 shows the
  // sign, as an unsigned read would give 32768.
  const std::vector<Case> cases = {
      {{0xFF, 0xFF}, -1}, {{0x80, 0x00}, -32768}, {{0xFF, 0xFE}, -2},
      {{0x00, 0x05}, 5},  {{0x01, 0x02}, 258},    {{0x7F, 0xFF}, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "expected parent " << c.parent);
    SlotBytes fields{"f", 0x01};
    fields.parent = c.bytes;
    // The slot is a temporary, so the entry's name dangles after this line. Only the parent index,
    // a copied number, may be read.
    const auto entry = decodeFileEntry(slotOf(fields), 0);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->parentIndex, c.parent);
  }
}

// Each stamp is its own four bytes, big-endian: a swap of the two, or a little-endian read,
// shows.
TEST(DecodeFileEntry, StampsAreTakenFromTheirBytes) {
  Slot slot = slotOf({"f", 0x01});
  const std::array<std::uint8_t, 8> stamps = {0x2D, 0x6F, 0x00, 0x20, 0x01, 0x02, 0x03, 0x04};
  // Overwrites the filler that slotOf left in both stamps, with eight bytes that are all
  // different.
  std::copy(stamps.begin(), stamps.end(), slot.begin() + 0x38);
  const auto entry = decodeFileEntry(slot, 0);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->updated, 0x2D6F0020u);
  EXPECT_EQ(entry->accessed, 0x01020304u);
}

// The names of the entries read, each with its index, in list order.
std::vector<std::pair<std::int32_t, std::string>> indexedNames(std::span<const FileEntry> list) {
  // The names are copied into strings, so the result does not depend on the list staying alive.
  std::vector<std::pair<std::int32_t, std::string>> names(list.size());
  std::ranges::transform(list, names.begin(), [](const FileEntry& entry) {
    return std::pair<std::int32_t, std::string>(entry.index, entry.name);
  });
  return names;
}

// The package is gone once this returns: the list must keep its own names.
std::optional<EntryList> tableOf(const builder::Bytes& bytes) {
  LoadOutcome outcome = oracle::loadBytes(bytes);
  EXPECT_EQ(outcome.status, LoadStatus::Accepted);
  // A refused package and an unreadable table both return nothing; the expectation above is what
  // tells them apart, and it also requires that damaged tables still load.
  if (!outcome.package) return std::nullopt;
  return readFileTable(*outcome.package);
}

builder::EntryPlan inSlot(builder::EntryPlan entry, std::int32_t slot) {
  entry.slot = slot;
  return entry;
}

using Names = std::vector<std::pair<std::int32_t, std::string>>;

// The parameter is a function that makes a plan, so a test gets a fresh one and can change it
// without affecting the others.
class ReadFileTable : public ::testing::TestWithParam<builder::PackagePlan (*)()> {};

TEST_P(ReadFileTable, TableOfNoBlocksHoldsNoEntries) {
  builder::PackagePlan plan = GetParam()();
  plan.entries = {builder::file("a", "text")};
  plan.fileTableBlockCount = 0;
  plan.fileTableBlockNumber = 0xFFFFFF;  // never looked at
  const auto entries = tableOf(builder::buildPackage(plan));
  // A count of zero is an empty table and not a failure, so presence and emptiness are tested
  // apart.
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->empty());
}

TEST_P(ReadFileTable, IndexCountsEverySlotOfEveryBlockAndEmptySlotsEndNothing) {
  builder::PackagePlan plan = GetParam()();
  builder::EntryPlan ghost = inSlot(builder::file("ghost", "boo"), 2);
  // Directory and contiguous bits with a name length of 0: the slot counts as empty but still
  // takes up index 2.
  ghost.flags = 0xC0;
  plan.entries = {
      inSlot(builder::file("one", "1"), 1),   ghost,
      inSlot(builder::directory("d"), 67),    inSlot(builder::file("after", "3"), 3),
      inSlot(builder::file("last", "x"), 63),
  };
  const auto entries = tableOf(builder::buildPackage(plan));
  ASSERT_TRUE(entries.has_value());
  // The plan names its slots out of order, and the list comes back in slot order. Index 67 is slot
  // 3 of the second block (64 + 3), reached although most slots before it are empty.
  EXPECT_EQ(indexedNames(*entries), (Names{{1, "one"}, {3, "after"}, {63, "last"}, {67, "d"}}));
  EXPECT_TRUE((*entries)[entries->size() - 1].isDirectory);
}

TEST_P(ReadFileTable, ScatteredTableIsFollowedThroughItsNextBlockFields) {
  builder::PackagePlan plan = GetParam()();
  plan.tableLayout = builder::ChainLayout::Scattered;
  for (std::int32_t block = 0; block < 5; ++block) {
    // One entry in the first slot of each block, so the order of the indexes 0, 64, 128 and so on
    // shows the order in which the blocks were followed.
    plan.entries.push_back(inSlot(builder::directory("b" + std::to_string(block)), 64 * block));
  }
  const auto entries = tableOf(builder::buildPackage(plan));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(indexedNames(*entries),
            (Names{{0, "b0"}, {64, "b1"}, {128, "b2"}, {192, "b3"}, {256, "b4"}}));
}

TEST_P(ReadFileTable, UnreadableThirdBlockFailsTheWholeTable) {
  builder::PackagePlan plan = GetParam()();
  plan.tableBlocks = 3;
  plan.entries = {inSlot(builder::directory("first"), 0), inSlot(builder::directory("second"), 64),
                  inSlot(builder::directory("third"), 128)};
  const builder::Bytes whole = builder::buildPackage(plan);
  // The undamaged package must give three entries first, or the failures below would prove
  // nothing.
  ASSERT_EQ(tableOf(whole).value_or(EntryList{}).size(), 3u);

  builder::PackageBuilder layout(plan.header);
  builder::Bytes cut = whole;
  // Ends the file one byte before the end of data block 2, which holds the table's third block.
  // The first two blocks remain readable, yet no partial list may be returned.
  cut.resize(layout.dataBlockOffset(2) + builder::kBlock - 1);
  EXPECT_EQ(tableOf(cut), std::nullopt) << "third block one byte short";

  builder::Bytes misnamed = whole;
  const std::uint64_t entry = layout.hashEntryOffset(1);
  // Sets the next-block number in the hash entry of block 1 to 0xFFFFFF. The chain then breaks
  // after two good blocks, which must fail the table just as missing bytes do.
  std::fill_n(misnamed.begin() + static_cast<std::ptrdiff_t>(entry + 21), 3, 0xFF);
  EXPECT_EQ(tableOf(misnamed), std::nullopt) << "second block names a block past the end";
}

// Runs the parameterized tests above once for each of the three package builders.
INSTANTIATE_TEST_SUITE_P(EachLayout, ReadFileTable,
                         ::testing::Values(&builder::conPackage, &builder::livePackage,
                                           &builder::pirsPackage));

// Every slot of the table's chain decoded in chain order, each block read again as often as
// the chain names it: what the list must hold. The names view `table`.
std::vector<FileEntry> everySlotOf(const StfsPackage& package, oracle::Bytes& table) {
  const PackageHeader& header = package.header();
  // Copies the chain out whole, repeats included, so it takes none of the shortcuts readFileTable
  // uses for a loop. `table` must then stay unchanged for as long as the entries are used.
  EXPECT_TRUE(oracle::readBlockChain(package, header.fileTableBlockNumber,
                                     header.fileTableBlockCount, false, table));
  std::vector<FileEntry> entries;
  for (std::size_t slot = 0; slot * kSlotSize < table.size(); ++slot) {
    const std::span<const std::uint8_t, kSlotSize> bytes(table.data() + slot * kSlotSize,
                                                         kSlotSize);
    // The index counts slots over the whole copied chain, so a repeated block gets new indexes on
    // each pass.
    if (auto entry = decodeFileEntry(bytes, static_cast<std::int32_t>(slot))) {
      entries.push_back(*entry);
    }
  }
  return entries;
}

// A table of `blocks` blocks whose last names `loopsTo` (none: the chain ends there), named
// `count` blocks long. Three slots of each block in `filledBlocks` hold entries.
builder::Bytes loopingTable(std::uint32_t blocks, std::optional<std::uint32_t> loopsTo,
                            std::uint16_t count, const std::vector<std::int32_t>& filledBlocks) {
  builder::PackagePlan plan = builder::livePackage();
  plan.tableBlocks = blocks;
  // Set apart from the number of blocks built: a count above it makes the chain go round, and an
  // equal count ends the chain before it comes back.
  plan.fileTableBlockCount = count;
  plan.tableLoopsTo = loopsTo;
  for (const std::int32_t block : filledBlocks) {
    // The first slot, one in between and the last, so that both edges of a block are covered.
    for (std::int32_t slot : {0, 5, 63}) {
      plan.entries.push_back(
          inSlot(builder::directory("b" + std::to_string(block) + "s" + std::to_string(slot)),
                 block * 64 + slot));
    }
  }
  return builder::buildPackage(plan);
}

// A table whose chain comes back to a block lists the same cycle of entries from there on; the
// list holds them all, each in its own slot, and says where the cycle begins and how long it is.
TEST(LoopingFileTable, ListsEverySlotAndSaysWhereItsCycleBegins) {
  struct Case {
    const char* what;
    std::uint32_t blocks;
    std::optional<std::uint32_t> loopsTo;
    std::uint16_t count;
    std::vector<std::int32_t> filledBlocks;
    std::optional<TableCycle> cycle;
  };
  // With three entries to a filled block, the block before a loop of two is walked as 0, 1, 2, 1,
  // 2, 1, 2, 1, 2: the cycle starts at entry 3 and is 6 long, 27 entries in all. With a count of 3
  // the walk stops before any block comes again, so no cycle is set. A loop of empty blocks sets
  // none either, since a cycle must hold at least one entry.
  const std::vector<Case> cases = {
      {"no loop", 3, std::nullopt, 3, {0, 1, 2}, std::nullopt},
      {"a block naming itself", 1, 0, 40, {0}, TableCycle{0, 3}},
      {"three blocks looping to the first, the last time in part",
       3,
       0,
       10,
       {0, 1, 2},
       TableCycle{0, 9}},
      {"a block before a loop of two", 3, 1, 9, {0, 1, 2}, TableCycle{3, 6}},
      {"a loop that ends as its first cycle does", 3, 1, 3, {0, 1, 2}, std::nullopt},
      {"the loop's first block empty", 3, 1, 8, {0, 2}, TableCycle{3, 3}},
      {"a loop of empty blocks after one that holds entries", 3, 1, 500, {0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const builder::Bytes bytes = loopingTable(c.blocks, c.loopsTo, c.count, c.filledBlocks);
    LoadOutcome outcome = oracle::loadBytes(bytes);
    ASSERT_EQ(outcome.status, LoadStatus::Accepted);
    const auto entries = readFileTable(*outcome.package);
    ASSERT_TRUE(entries.has_value());
    // Declared outside the helper because the names in `expected` view these bytes.
    oracle::Bytes table;
    const std::vector<FileEntry> expected = everySlotOf(*outcome.package, table);
    // Ends the test on a difference in size, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(entries->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "entry " << i);
      // The index is compared as well, so a repeated entry that was copied without moving on by
      // one cycle of slots fails here. For the block naming itself, entry 3 must have index 64.
      expectSameEntry((*entries)[i], expected[i]);
    }
    // Equal lists do not prove this part: the cycle is recorded separately from the entries.
    EXPECT_EQ(entries->cycle(), c.cycle);
  }
}

// Only slots that a 16-bit parent index can name are held.
TEST(BuildEntriesByIndex, MapsEachReachableIndexToItsEntry) {
  std::vector<FileEntry> entries(5);
  // The last two indexes sit on either side of the limit: 32767 is the highest a signed 16-bit
  // parent can name, and 32768 is left out, which makes the size 4.
  entries[0].index = 1;
  entries[1].index = 5;
  entries[2].index = 67;
  entries[3].index = 32767;
  entries[4].index = 32768;
  const EntriesByIndex byIndex = buildEntriesByIndex(entries);
  EXPECT_EQ(byIndex.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(::testing::Message() << "index " << entries[i].index);
    // Addresses are compared, because the index points into `entries` and copies nothing. Growing
    // that vector after the build would leave the pointers dangling.
    EXPECT_EQ(byIndex.find(entries[i].index), &entries[i]);
  }
  // 0, 2, 66 and 68 are empty places inside the lookup table, 32768 and 40000 lie past its end,
  // and the negative ones must be refused before they are turned into a position.
  for (const std::int32_t absent : {0, 2, 66, 68, 32768, 40000, -1, -32768}) {
    EXPECT_EQ(byIndex.find(absent), nullptr) << absent;
  }
  // With no entries the lookup table has no places at all, so even index 0 must be answered by the
  // bounds test.
  EXPECT_EQ(buildEntriesByIndex({}).size(), 0u);
  EXPECT_EQ(buildEntriesByIndex({}).find(0), nullptr);
}

}  // namespace
}  // namespace zelk
