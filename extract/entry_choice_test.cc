/*
 * Builds small packages, chooses entries from their tables by member, exclude and strip rules, and
 * reads the chosen list back as a line of names with a bar at scope().planned. The later tests go
 * on to extract that list, with its scope beside it, since the entries past the bar only lend
 * their names to paths. Parents are given by position in the table, so the order of a case's
 * entries decides their paths. Each package outlives the choice made from it, because the chosen
 * entries view names held by the table's list.
 */
#include "extract/entry_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/extract_walk.h"
#include "extract/planned_package_test.h"
#include "extract/walk_test_support.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::EntryPlan;
using builder::file;

// The rules as plain text, filled by position in the cases: {{"a"}, {}, 1} is member a, no exclude
// and one name stripped.
struct Rules {
  std::vector<std::string> members;
  std::vector<std::string> excludes = {};
  std::size_t strip = 0;
  bool filesOnly = false;
};

// Keeps the members in order, so that a case's unmatched list can give positions among its own
// members.
EntryChoiceRules rulesOf(const Rules& rules) {
  EntryChoiceRules made;
  for (const std::string& member : rules.members) made.members.emplace_back(member);
  for (const std::string& exclude : rules.excludes) made.excludes.emplace_back(exclude);
  made.strip = rules.strip;
  made.filesOnly = rules.filesOnly;
  return made;
}

// The chosen list's names in order, the entries planned before the '|' and those that only
// name folders after it.
std::string namesOf(const ChosenEntries& chosen) {
  std::string names;
  for (std::size_t i = 0; i < chosen.entries().size(); ++i) {
    // The bar goes before the first entry past the planned ones. When there is none, the loop ends
    // without writing it and the line after adds it, so an empty list reads "|".
    if (i == chosen.scope().planned) names += "| ";
    names += std::string(chosen.entries()[i].name) + " ";
  }
  if (chosen.scope().planned == chosen.entries().size()) names += "|";
  return names;
}

// Puts the entry at a fixed slot of the table. Slots from 64 on fall in the second block, the one
// that loopingTable repeats.
builder::EntryPlan inSlot(builder::EntryPlan entry, std::int32_t slot) {
  entry.slot = slot;
  return entry;
}

TEST(EntryChoice, PlansTheChosenEntriesAndTheFoldersAboveThem) {
  struct Case {
    const char* what;
    std::vector<EntryPlan> entries;
    Rules rules;
    std::string names;
    std::vector<std::size_t> unmatched = {};
  };
  const std::vector<EntryPlan> tree = {directory("a"), directory("b", 0), file("f", "f", 1),
                                       file("g", "g", 0), file("h", "h")};
  // An entry stays only when its path has more names than are stripped: with strip 2, a/b/f has
  // three and is planned, a and a/b move behind the bar to name its folders, and h is dropped.
  // Among the members that name nothing, the z at 2 is left out as the same text as the one at 0,
  // while ./z at 4 is another text and is listed. A member naming h counts as matched even if h is
  // excluded or stripped, because judge marks the match before it weighs either.
  const std::vector<Case> cases = {
      {"no member: every entry", tree, {{}}, "a b f g h |"},
      {"a file, with the folders above it", tree, {{"a/b/f"}}, "a b f |"},
      {"a folder, with what is beneath", tree, {{"a/b"}}, "a b f |"},
      {"a folder excluded beneath a member", tree, {{"a"}, {"b"}}, "a g |"},
      {"an exclude with '/' on the whole path", tree, {{"a"}, {"a/g"}}, "a b f |"},
      {"an exclude with '/' on a lone name", tree, {{}, {"*/b"}}, "a g h |"},
      {"stripped folders only name the paths", tree, {{"a"}, {}, 1}, "b f g | a "},
      {"stripped beyond a path", tree, {{"a", "h"}, {}, 2}, "f | a b "},
      {"files only: folders above name the paths", tree, {{"a"}, {}, 0, true}, "f g | a b "},
      {"a file above an entry names its folder",
       {file("x", "x"), file("y", "y", 0)},
       {{"x/y"}},
       "y | x "},
      {"members that name nothing, each text once",
       tree,
       {{"z", "h", "z", "a/z", "./z"}},
       "h |",
       {0, 3, 4}},
      {"a member counts as matched though excluded", tree, {{"h"}, {"h"}}, "|"},
      {"a member counts as matched though stripped", tree, {{"h"}, {}, 1}, "|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::BuiltPackage built(testing::conWith(c.entries));
    ASSERT_TRUE(built.ready());
    const EntryChoiceRules rules = rulesOf(c.rules);
    const ChosenEntries chosen = chooseEntries(built.entries(), built.entriesByIndex(), rules);
    EXPECT_EQ(namesOf(chosen), c.names);
    EXPECT_EQ(chosen.unmatched(), c.unmatched);
    EXPECT_EQ(chosen.scope().strip, c.rules.strip);
    EXPECT_FALSE(chosen.entries().cycle().has_value());
  }
}

// A table of two blocks whose second names itself as the next, named 6 blocks long: the entries
// of the second block listed five times over.
builder::PackagePlan loopingTable(std::vector<EntryPlan> entries) {
  builder::PackagePlan plan = testing::conWith(std::move(entries));
  plan.tableBlocks = 2;
  plan.tableLoopsTo = 1;
  plan.fileTableBlockCount = 6;
  return plan;
}

// The chosen entries of a table that loops loop as the table does, so that the walks write a
// cycle once; an entry of a later cycle above a chosen one is planned with its first.
TEST(EntryChoice, ATableThatLoopsGivesAListThatLoops) {
  struct Case {
    const char* what;
    std::vector<EntryPlan> entries;
    Rules rules;
    std::string names;
    // Counted in the chosen list, not in the table: with b left out, the cycle of a and b comes
    // down to one entry after d, {1, 1}. Empty when no planned entry lies in the cycle.
    std::optional<TableCycle> cycle;
    testing::Tree tree;
  };
  // Parent 128 is slot 64 listed a second time, so x lies in a p of a later cycle. That p is at
  // position 2 of the list, and firstOf takes it back to 0 + (2 - 0) % 2 = 0, so the first p is
  // planned and then repeated in every cycle. When p is stripped, a single one follows the bar,
  // because markNeeded is run only for the entries up to the end of the first cycle.
  const std::vector<Case> cases = {
      {"a file in every cycle",
       {directory("d"), inSlot(file("a", "a", 0), 64), inSlot(file("b", "b"), 65)},
       {{"d/a"}},
       "d a a a a a |",
       TableCycle{1, 1},
       {{"d", "<dir>"}, {"d/a", "a"}}},
      {"nothing in the cycle",
       {directory("d"), inSlot(file("a", "a", 0), 64), inSlot(file("b", "b"), 65)},
       {{"d"}, {"a"}},
       "d |",
       std::nullopt,
       {{"d", "<dir>"}}},
      {"a parent in a later cycle",
       {inSlot(directory("p"), 64), inSlot(file("x", "x", 128), 65)},
       {{"p/x"}},
       "p x p x p x p x p x |",
       TableCycle{0, 2},
       {{"p", "<dir>"}, {"p/x", "x"}}},
      {"stripped folders in the cycle",
       {inSlot(directory("p"), 64), inSlot(file("x", "x", 128), 65), inSlot(file("y", "y"), 66)},
       {{"p/x", "y"}, {}, 1},
       "x x x x x | p ",
       TableCycle{0, 1},
       {{"x", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::BuiltPackage built(loopingTable(c.entries));
    ASSERT_TRUE(built.ready());
    ASSERT_TRUE(built.entries().cycle().has_value());
    const EntryChoiceRules rules = rulesOf(c.rules);
    const ChosenEntries chosen = chooseEntries(built.entries(), built.entriesByIndex(), rules);
    EXPECT_EQ(namesOf(chosen), c.names);
    EXPECT_EQ(chosen.entries().cycle(), c.cycle);
    for (const testing::Walk walk : {&extractEntries, &extractEntriesInTableOrder}) {
      // A new folder for each walk, so that neither meets what the other wrote.
      const testing::TempDir dir;
      const ExtractResult result =
          walk(chosen.entries(), chosen.entriesByIndex(), built.package(), (dir / "out").string(),
               {.workers = 4, .scope = chosen.scope()});
      EXPECT_FALSE(result.failure.has_value());
      EXPECT_EQ(testing::readTree(dir / "out"), c.tree);
    }
  }
}

// The walks of the chosen entries agree, the one in parallel and the one by one, in tree and in
// outcome, whatever the choice meets: paths that meet after stripping, a file where a folder is
// wanted, a failure.
TEST(EntryChoice, BothWalksOfTheChosenEntriesAgree) {
  struct Case {
    const char* what;
    std::vector<EntryPlan> entries;
    Rules rules;
  };
  // Once the first name is stripped, the files x of a, b and c and the folder x of b all come to
  // the path x, setting file against file and file against folder. The y with parent 4 lies in the
  // folder b/x, not in the file before it.
  const std::vector<EntryPlan> tree = {directory("a"),     directory("b"),
                                       file("x", "ax", 0), file("x", "bx", 1),
                                       directory("x", 1),  file("y", "bxy", 4),
                                       file("z", "az", 0), directory("c"),
                                       file("x", "cx", 7), testing::damagedFile("d", 7)};
  const std::vector<Case> cases = {
      {"paths that meet after stripping", tree, {{"a", "b/x"}, {}, 1}},
      {"a file where a folder is wanted", tree, {{"a/x", "b"}, {}, 1}},
      {"a damaged file after the meeting", tree, {{"*/x", "c"}, {}, 1}},
      {"excluded and stripped", tree, {{}, {"z"}, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::BuiltPackage built(testing::conWith(c.entries));
    ASSERT_TRUE(built.ready());
    const EntryChoiceRules rules = rulesOf(c.rules);
    const ChosenEntries chosen = chooseEntries(built.entries(), built.entriesByIndex(), rules);
    const testing::TempDir dir;
    const auto extract = [&](testing::Walk walk, const char* folder) {
      const ExtractResult result =
          walk(chosen.entries(), chosen.entriesByIndex(), built.package(), (dir / folder).string(),
               {.workers = 4, .scope = chosen.scope()});
      return std::pair{result.failure.has_value() ? result.failure->kind : FailureKind{},
                       testing::readTree(dir / folder)};
    };
    const auto parallel = extract(&extractEntries, "parallel");
    const auto oneByOne = extract(&extractEntriesInTableOrder, "one");
    // Each walk is the other's expectation, in the kind of failure as well as in the tree.
    EXPECT_EQ(parallel, oneByOne);
  }
}

// What the progress line counts is what the chosen entries write.
TEST(EntryChoice, TheProgressCountsTheChosenFiles) {
  const testing::BuiltPackage built(testing::conWith(
      {directory("a"), file("f", "four", 0), file("g", "ninebytes", 0), file("h", "not chosen")}));
  ASSERT_TRUE(built.ready());
  const EntryChoiceRules rules = rulesOf({{"a"}});
  const ChosenEntries chosen = chooseEntries(built.entries(), built.entriesByIndex(), rules);
  const testing::TempDir dir;
  WriteProgress progress;
  const ExtractResult result =
      extractEntries(chosen.entries(), chosen.entriesByIndex(), built.package(),
                     (dir / "out").string(), {.progress = &progress, .scope = chosen.scope()});
  EXPECT_FALSE(result.failure.has_value());
  const WriteFigures figures = progress.figures();
  EXPECT_EQ(figures.filesToWrite, 2u);
  // The 4 bytes of f and the 9 of g. Counting h as well would give 23 bytes in three files; the
  // folder a adds to neither figure.
  EXPECT_EQ(figures.bytesToWrite, 13u);
  EXPECT_EQ(figures.filesWritten, 2u);
  EXPECT_EQ(figures.bytesWritten, 13u);
}

}  // namespace
}  // namespace zelk
