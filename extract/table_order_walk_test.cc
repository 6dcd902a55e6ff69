// The walk in table order for packages whose paths collide: each path that several file entries
// share written once where nothing between could tell, and the tree then exactly that of writing
// every entry.
#include "extract/table_order_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/walk_test_support.h"

namespace zelk {
namespace {

using builder::directory;
using builder::file;
using testing::expectSameAsTableOrder;
using testing::ExtractedTree;
using testing::extractEveryEntryInto;
using testing::extractInto;
using testing::Tree;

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

}  // namespace
}  // namespace zelk
