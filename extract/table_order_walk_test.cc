// The walk in table order for packages whose paths collide: each path that several file entries
// share written once where nothing between could tell, and the tree then exactly that of writing
// every entry.
#include "extract/table_order_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/walk_test_support.h"
#include "platform/injected_faults.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using builder::directory;
using builder::file;
using testing::expectSameAsTableOrder;
using testing::ExtractedTree;
using testing::extractEveryEntryInto;
using testing::extractInto;
using testing::Tree;

// A table of `blocks` blocks whose last names `loopsTo` as its next, named `count` blocks long:
// the entries of its blocks, each in its slot, listed over and over.
builder::PackagePlan loopingTable(std::vector<builder::EntryPlan> entries, std::uint32_t blocks,
                                  std::uint32_t loopsTo, std::uint16_t count) {
  builder::PackagePlan plan = testing::conWith(std::move(entries));
  plan.tableBlocks = blocks;
  plan.tableLoopsTo = loopsTo;
  plan.fileTableBlockCount = count;
  return plan;
}

// Each entry's outcome, extracted into a fresh folder holding the folders of `existing`.
std::vector<EntryOutcome> outcomesOf(const builder::PackagePlan& package, const Tree& existing,
                                     unsigned workers, testing::Walk walk) {
  const testing::TempDir dir;
  for (const auto& [path, contents] : existing) {
    if (contents == "<dir>") std::filesystem::create_directories(dir / "out" / path);
  }
  return testing::extractResult(package, (dir / "out").string(),
                                {.workers = workers, .listOutcomes = true}, walk)
      .outcomes;
}

builder::EntryPlan inSlot(builder::EntryPlan entry, std::int32_t slot) {
  entry.slot = slot;
  return entry;
}

// A package whose paths collide is written in table order, each path shared by several file
// entries once, at the first one's turn with the last one's contents, where nothing between them
// could tell. With nothing under way beside it, the tree is exactly that of writing every entry,
// also when a write is refused.
TEST(TableOrderWriting, PathWrittenOnceGivesWhatWritingEveryEntryGives) {
  struct Case {
    const char* what;
    std::vector<builder::EntryPlan> entries;
    Tree existing = {};  // made in the output folder before each run
  };
  const std::vector<Case> cases = {
      {"file x, folder x, file x: the folder entry meets a file and passes",
       {file("x", "first"), directory("x"), file("x", "last")}},
      {"a folder already at x: the first entry at x fails, before a later failure",
       {file("x", "first"), directory("."), file("y", "y", 1), file("x", "last")},
       {{"x", "<dir>"}, {"y", "<dir>"}}},
      {"file x, a folder beneath x, file x: the folder entry meets a file and passes",
       {file("x", "first"), directory("y", 0), file("x", "last")}},
      {"file x, a file beneath x, file x: the walk stops with the first contents",
       {file("x", "first"), file("y", "beneath", 0), file("x", "last")}},
      {"file x written again through a folder named .",
       {file("x", "first"), directory("."), file("x", "through .", 1), file("x", "last")}},
      {"file x, then x again after a folder named . and its files",
       {file("x", "first"), directory("."), file("y", "y", 1), file("x", "last"),
        file("x", "later still")}},
      {"folder x, file x, folder x: the file cannot be written",
       {directory("x"), file("x", "file"), directory("x"), file("z", "after")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExtractedTree everyEntry = extractEveryEntryInto(c.entries, c.existing);
    const ExtractedTree onceEach = extractInto(c.entries, c.existing, {.workers = 8});
    EXPECT_EQ(onceEach, everyEntry);
  }
}

bool plannedInTableOrder(const std::vector<builder::EntryPlan>& entries) {
  const testing::BuiltPackage built(testing::conWith(entries));
  if (!built.ready()) return false;
  return planExtraction(built.entries(), built.entriesByIndex(), built.package(), "out")
      .tableOrderOnly;
}

// Names in one folder that differ only in case may be one file or folder on a file system that
// ignores case (here too: a FAT disk or a case-folding ext4 folder), so such a package is written
// entry by entry in table order, its places kept apart. Names alike in different folders, or
// equal to the byte, change nothing.
TEST(CaseCollision, NamesEqualButForCaseAreWrittenInTableOrder) {
  struct Case {
    const char* what;
    std::vector<builder::EntryPlan> entries;
    bool inTableOrder;
  };
  const std::vector<Case> cases = {
      {"file A, folder a, file a/x", {file("A", "1"), directory("a"), file("x", "2", 1)}, true},
      {"file a/x, folder a, file A", {file("x", "2", 1), directory("a"), file("A", "1")}, true},
      {"two files in one folder",
       {directory("d"), file("Data", "1", 0), file("DATA", "2", 0)},
       true},
      {"É and é", {directory("\xC3\x89"), file("\xC3\xA9", "e")}, true},
      {"Kelvin sign and k", {file("\xE2\x84\xAA", "1"), file("k", "2")}, true},
      {"A and a in two folders",
       {directory("d"), directory("e"), file("A", "1", 0), file("a", "2", 1)},
       false},
      {"one name twice", {file("a", "1"), directory("d"), file("a", "2")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plannedInTableOrder(c.entries), c.inTableOrder);
    const ExtractedTree inOrder = extractEveryEntryInto(c.entries, {});
    expectSameAsTableOrder(extractInto(c.entries, {}, {.workers = 8}), inOrder, "eight workers");
  }
}

// A table whose chain loops lists one cycle of entries again and again. Walked up to the end of
// its first cycle and then its last, partial one (of which only the writes that leave something
// new), it leaves the tree, line and status of writing every entry of it, whatever the cycle
// holds, where it begins and where the last one ends.
TEST(LoopingTable, OneCycleAndTheLastGiveWhatWritingEveryEntryGives) {
  struct Case {
    const char* what;
    builder::PackagePlan package;
    Tree existing = {};
  };
  const std::vector<Case> cases = {
      {"a and A in a block naming itself",
       loopingTable({file("a", "1"), file("A", "2"), file("a", "3")}, 1, 0, 50)},
      {"two blocks looping, the last time only the first: its writes come before the last a",
       loopingTable({file("a", "1"), file("A", "2"), inSlot(file("a", "3"), 64)}, 2, 0, 7)},
      {"the last cycle ends on the cycle's last write to a, not to b",
       loopingTable({file("a", "1"), file("A", "2"), file("b", "3"), inSlot(file("b", "4"), 64),
                     inSlot(file("B", "5"), 65)},
                    2, 0, 9)},
      {"a block before a loop of three",
       loopingTable({file("x", "tail"), file("X", "TAIL"), inSlot(file("a", "1"), 64),
                     inSlot(file("A", "2"), 128), inSlot(file("a", "3"), 192),
                     inSlot(file("x", "again"), 193)},
                    4, 1, 200)},
      {"a folder and names in it equal but for case",
       loopingTable({directory("d"), file("f", "1", 0), file("F", "2", 0),
                     inSlot(file("f", "3", 0), 64), inSlot(directory("D"), 65)},
                    2, 0, 11)},
      {"a folder named . and a file through it",
       loopingTable({directory("."), file("x", "1", 0), file("X", "2"), inSlot(file("x", "3"), 64)},
                    2, 1, 13)},
      {"a file, then a folder at its path, then a file beneath it: the walk stops",
       loopingTable({file("x", "1"), directory("X"), inSlot(file("y", "2", 0), 64)}, 2, 0, 21)},
      {"the first a cannot be created",
       loopingTable({file("a", "1"), file("A", "2")}, 1, 0, 30),
       {{"a", "<dir>"}}},
      {"the first cycle's second block cannot be written",
       loopingTable({file("a", "1"), file("A", "2"), inSlot(file("c", "3"), 64)}, 2, 0, 30),
       {{"c", "<dir>"}}},
      {"no names alike: written in parallel",
       loopingTable({file("a", "1"), file("b", "2"), inSlot(file("a", "3"), 64)}, 2, 0, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExtractedTree everyEntry =
        extractInto(c.package, c.existing, {}, &extractEntriesInTableOrder);
    for (const unsigned workers : {1u, 8u}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers");
      EXPECT_EQ(extractInto(c.package, c.existing, {.workers = workers}), everyEntry);
      // The outcome of each entry too: a repeated entry's failure is met once, at its first turn.
      EXPECT_EQ(outcomesOf(c.package, c.existing, workers, &extractEntries),
                outcomesOf(c.package, c.existing, 1, &extractEntriesInTableOrder));
    }
  }
}

// A write refused at a path that repeated entries share: writing the entries one by one meets the
// refusal at the first of them with those contents, and no further, whether the entries repeat
// with a table that loops or elsewhere. The walks that write a path once, with the last one's
// contents, used to report the last one and write the files of the entries between.
TEST(LoopingTable, ARefusedWriteIsMetAtTheFirstEntryWithThoseContents) {
  struct Case {
    const char* what;
    builder::PackagePlan package;
  };
  const std::vector<Case> cases = {
      {"a table that loops", loopingTable({file("a", "AAAA"), file("b", "BBBB")}, 1, 0, 40)},
      {"a table that loops, in table order",
       loopingTable({file("a", "AAAA"), file("b", "BBBB"), file("B", "b")}, 1, 0, 40)},
      {"a slot repeated later in the table", testing::conWith({file("a", "AAAA"), file("b", "BBBB"),
                                                               [] {
                                                                 builder::EntryPlan again =
                                                                     file("a", "AAAA");
                                                                 again.firstDataBlock =
                                                                     1;  // the first a's block
                                                                 return again;
                                                               }()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refused = [] {
      return platform::InjectedFaults(
          {{.calls = {platform::IoCall::Write}, .fault = platform::diskFull()}});
    };
    ExtractedTree everyEntry;
    {
      const platform::InjectedFaults faults = refused();
      everyEntry = extractInto(c.package, {}, {}, &extractEntriesInTableOrder);
    }
    ASSERT_EQ(everyEntry.first,
              testing::failed(FailureKind::CannotWrite, 0, "OUT" + testing::native("/a")));
    for (const unsigned workers : {1u, 8u}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers");
      const platform::InjectedFaults faults = refused();
      EXPECT_EQ(extractInto(c.package, {}, {.workers = workers}), everyEntry);
    }
  }
}

// Work counted, not timed: of a looping table at most a file for each distinct entry and one for
// each entry of a cycle are written (the first cycle, and what the last one writes again),
// however long the table is named; each file here takes one write. It used to write one for every
// entry listed.
TEST(LoopingTable, FilesOpenedAreAtMostTheDistinctEntriesAndOneCycle) {
  std::vector<builder::EntryPlan> entries;
  for (std::int32_t block = 0; block < 3; ++block) {
    for (std::int32_t slot = 0; slot < 8; ++slot) {
      const std::string name = std::string(1, slot % 2 == 0 ? 'n' : 'N') + std::to_string(slot / 2);
      entries.push_back(inSlot(file(name, std::to_string(block) + name), 64 * block + slot));
    }
  }
  const std::size_t distinct = entries.size();
  const std::size_t cycle = 16;                                           // blocks 1 and 2
  const builder::PackagePlan package = loopingTable(entries, 3, 1, 402);  // the last block 1
  const ExtractedTree everyEntry = extractInto(package, {}, {}, &extractEntriesInTableOrder);
  for (const unsigned workers : {1u, 8u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    const platform::InjectedFaults counted(
        {{.calls = {platform::IoCall::Write}, .first = platform::kEveryUse}});
    EXPECT_EQ(extractInto(package, {}, {.workers = workers}), everyEntry);
    EXPECT_GE(counted.uses(), 8u);
    EXPECT_LE(counted.uses(), distinct + cycle);
  }
}

}  // namespace
}  // namespace zelk
