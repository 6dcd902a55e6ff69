/*
 * Checks the extraction plan against small tables of entries built in memory order, slot by slot.
 * Each case goes through PlannedPackage, and the resulting plan is compared with the expected
 * paths, the reason it stopped and whether it must be written in table order. A helper compares
 * places with paths independently of the expected lists, so a duplicate or leftover place fails
 * even when every path looks right.
 */
#include "extract/extraction_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/planned_package_test.h"

namespace zelk {
namespace {

using namespace std::string_literals;
using builder::directory;
using builder::EntryPlan;
using builder::file;
using testing::damagedFile;
using testing::PlannedPackage;

// Joins the name to itself with slashes: "d" three times gives "d/d/d". The name is there before
// the loop starts, so a count below 1 still gives it once.
std::string repeated(const std::string& name, int times) {
  std::string path = name;
  for (int i = 1; i < times; ++i) path += "/" + name;
  return path;
}

// An empty file at fixed fields, so that a later slot can repeat it exactly.
EntryPlan emptyFileAt(std::string name, std::int16_t parent) {
  EntryPlan entry = file(std::move(name), "", parent);
  entry.startBlock = 0;
  entry.blockCount = 0;
  entry.size = 0;
  return entry;
}

// Every place stands for one path: two planned entries share a place exactly when their paths
// are the same, and no place is made that no planned (or damaged) entry's path runs through.
void expectOnePlacePerPath(const PlannedPackage& planned) {
  const ExtractionPlan& plan = planned.plan();
  for (std::size_t a = 0; a < plan.entries.size(); ++a) {
    // Each pair is compared once; 303 entries make 45753 pairs. Comparing the two answers as
    // booleans tests both directions: one path split over two places fails, and so does one place
    // shared by two paths.
    for (std::size_t b = 0; b < a; ++b) {
      EXPECT_EQ(plan.entries[a].place == plan.entries[b].place,
                planned.pathOf(plan.entries[a].place) == planned.pathOf(plan.entries[b].place))
          << a << " and " << b;
    }
  }
  std::set<std::string> prefixes;
  std::vector<PlannedEntry> reached = plan.entries;
  // The damaged entry is not in plan.entries, yet its places were made. With a, d and the damaged
  // d/b, the entries alone reach two of the three places, and the count below would be wrong.
  if (plan.damaged) reached.push_back(*plan.damaged);
  for (const PlannedEntry& entry : reached) {
    // Climbs from the entry to the top, adding each folder on the way, including those that have
    // no entry handled yet. The output folder ends the climb and is not counted as a place.
    for (PlaceId place = entry.place; place != kOutputFolder; place = plan.places[place].parent) {
      prefixes.insert(planned.pathOf(place));
    }
  }
  // A set holds each path once, so a second place for the same path makes the left side larger, as
  // does a place that no entry reaches.
  EXPECT_EQ(plan.places.size(), prefixes.size());
}

// Each entry's place, the entry that ends the plan and why, in table order.
TEST(PlanExtraction, PlacesAndVerdicts) {
  // The defaults describe a plan that runs to the end of the table, so only the cases that stop
  // early spell out the last three members.
  struct Case {
    const char* what;
    std::vector<EntryPlan> entries;
    std::vector<std::string> paths;  // of the planned entries, in table order
    PlanStop stop = PlanStop::None;
    std::string stopName{};
    std::optional<std::string> damagedPath = std::nullopt;
  };
  // Enough places that the tables grow several times.
  std::vector<EntryPlan> manyTwice;
  std::vector<std::string> manyTwicePaths;
  manyTwice.reserve(303);
  manyTwicePaths.reserve(303);
  // These folders must come first: they take slots 0 to 2, which the files below name as their
  // parents.
  for (int i = 0; i < 3; ++i) {
    manyTwice.push_back(directory("d" + std::to_string(i)));
    manyTwicePaths.push_back("d" + std::to_string(i));
  }
  for (int i = 0; i < 300; ++i) {
    // Entries 150 apart in this loop get the same name and the same parent: i = 4 and i = 154 both
    // give d1/f4. The 303 entries therefore need only 153 places.
    const int number = i % 150;
    manyTwice.push_back(
        file("f" + std::to_string(number), "", static_cast<std::int16_t>(number % 3)));
    manyTwicePaths.push_back("d" + std::to_string(number % 3) + "/f" + std::to_string(number));
  }
  EntryPlan afterAGap = file("g", "", 1);
  // The entry's parent is slot 1, so the gap leaves it pointing at nothing. Its position in the
  // list is still 1, as positions count the entries and not the slots.
  afterAGap.slot = 2;  // slot 1 stays empty
  // The last argument of file and directory is the parent's slot, counted from 0, and may point
  // forward: f with parent 1 followed by directory d gives d/f. In the case of the folder that is
  // its own parent, its path is its own name plus 64 ancestors, hence 65 names; f has 64 above it,
  // so the two paths use 66 places in all.
  const std::vector<Case> cases = {
      {"nothing in the table", {}, {}},
      {"folders, and files beneath them",
       {directory("a"), directory("b", 0), file("f", "1", 1), file("g", "2", 0)},
       {"a", "a/b", "a/b/f", "a/g"}},
      {"a file before its folder entry", {file("f", "1", 1), directory("d")}, {"d/f", "d"}},
      {"a parent slot beyond the table: the top level", {file("f", "1", 40)}, {"f"}},
      {"a parent slot that is empty: the top level", {file("f", "1"), afterAGap}, {"f", "g"}},
      {"a file entry lends its name as a parent",
       {file("x", "1"), file("y", "2", 0)},
       {"x", "x/y"}},
      {"one path twice", {file("f", "1"), directory("d"), file("f", "2")}, {"f", "d", "f"}},
      {"a folder that is its own parent: cut at 64 ancestors",
       {directory("d", 0), file("f", "1", 0)},
       {repeated("d", 65), repeated("d", 64) + "/f"}},
      {"a slot that repeats an earlier one",
       {directory("d"), emptyFileAt("f", 0), file("g", "1"), emptyFileAt("f", 0)},
       {"d", "d/f", "g", "d/f"}},
      {"many paths, each twice", manyTwice, manyTwicePaths},
      {"an unsafe name ends the plan before its entry",
       {file("a", "1"), file("..", "2"), file("b", "3")},
       {"a"},
       PlanStop::UnsafeName,
       ".."},
      {"an unsafe ancestor's name is the one shown",
       {file("f", "1", 1), directory("x..y")},
       {},
       PlanStop::UnsafeName,
       "x..y"},
      {"an ill-formed name",
       {file("a", "1"), file("\xC3", "2")},
       {"a"},
       PlanStop::IllFormedName,
       "\xC3"},
      {"an ill-formed ancestor",
       {file("f", "1", 1), directory("\xFF")},
       {},
       PlanStop::IllFormedName,
       "\xFF"},
      {"an unsafe ancestor comes before an ill-formed own name",
       {file("\xFF", "1", 1), directory("..")},
       {},
       PlanStop::UnsafeName,
       ".."},
      {"a damaged file: planned up to it, its place kept for its folders",
       {file("a", "1"), directory("d"), damagedFile("b", 1), file("c", "2")},
       {"a", "d"},
       PlanStop::Damaged,
       "b",
       "d/b"},
      {"a directory's blocks are never looked at",
       {[] {
          EntryPlan folder = directory("d");
          folder.startBlock = 0xFFFFFF;
          folder.blockCount = 5;
          return folder;
        }(),
        file("f", "1", 0)},
       {"d", "d/f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plan borrows the entry list instead of copying it, so this object has to live as long as
    // plan is used.
    const PlannedPackage planned(c.entries);
    ASSERT_TRUE(planned.planned());
    const ExtractionPlan& plan = planned.plan();
    EXPECT_EQ(planned.entryPaths(), c.paths);
    EXPECT_EQ(plan.stop, c.stop);
    EXPECT_EQ(std::string(plan.stopName), c.stopName);
    // An ASSERT and not an EXPECT, because the block below dereferences c.damagedPath whenever the
    // plan has a damaged entry.
    ASSERT_EQ(plan.damaged.has_value(), c.damagedPath.has_value());
    if (plan.damaged) {
      EXPECT_EQ(planned.pathOf(plan.damaged->place), *c.damagedPath);
    }
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
      // Other code finds an entry's plan by indexing with its position, which works only while the
      // two agree.
      EXPECT_EQ(plan.entries[i].position, Position(i));
    }
    expectOnePlacePerPath(planned);
  }
}

// Writing files in parallel gives the table-order result unless the order of writing could
// show: a disk may take two places as one, or a file stands where a folder is wanted.
TEST(PlanExtraction, WrittenInTableOrderWhenTheOrderCouldShow) {
  struct Case {
    const char* what;
    std::vector<EntryPlan> entries;
    bool inTableOrder;
  };
  // A case is true for one of two reasons: a disk may take two places as one, or one place is used
  // as both file and folder. File d with x beneath it marks d as a file and, through its parent
  // link, as a folder. A path written twice by files has one place with one use, so it stays
  // false. In the last case the plan ends at "..", so the later a never gets a place to clash with
  // A.
  const std::vector<Case> cases = {
      {"a plain tree", {directory("d"), file("f", "1", 0), file("g", "2")}, false},
      {"one path twice", {file("a", "1"), directory("d"), file("a", "2")}, false},
      {"one folder twice", {directory("d"), directory("d"), file("f", "1", 1)}, false},
      {"a file, then a file beneath it", {file("d", "1"), file("x", "2", 0)}, true},
      {"a file beneath a file that comes later", {file("x", "2", 1), file("d", "1")}, true},
      {"a folder, then a file at its path", {directory("d"), file("d", "1")}, true},
      {"a file, then a folder at its path", {file("d", "1"), directory("d")}, true},
      {"a folder named . at the top", {directory("."), file("f", "1", 0)}, true},
      {"a folder named . inside a folder", {directory("d"), directory(".", 0)}, true},
      {"a file named . at the top", {file(".", "1")}, true},
      {"two files equal but for case", {file("Data", "1"), file("DATA", "2")}, true},
      {"a file and a folder equal but for case", {file("A", "1"), directory("a")}, true},
      {"names equal but for case deep down",
       {directory("d"), directory("e", 0), file("x", "1", 1), file("X", "2", 1)},
       true},
      {"Kelvin sign and k", {file("\xE2\x84\xAA", "1"), file("k", "2")}, true},
      {"final and medial sigma", {file("\xCF\x82", "1"), file("\xCF\x83", "2")}, true},
      {"equal but for case in two folders",
       {directory("d"), directory("e"), file("A", "1", 0), file("a", "2", 1)},
       false},
      {"sharp s and ss", {file("\xC3\x9F", "1"), file("ss", "2")}, false},
      {"a twin past the entry that ends the plan",
       {file("A", "1"), file("..", "2"), file("a", "3")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlannedPackage planned(c.entries);
    ASSERT_TRUE(planned.planned());
    // Looks only at the flag; a failed case is reported with its name from the trace, and the
    // remaining cases still run.
    EXPECT_EQ(planned.plan().tableOrderOnly, c.inTableOrder);
  }
}

}  // namespace
}  // namespace zelk
