/*
 * Checks, case by case, which entry's contents a walk in table order writes at each entry's turn.
 * Each case's entries are built into a package in memory and planned, and the plan goes through
 * contentsToWrite; nothing is extracted to a disk. The resulting positions become plain ints, so
 * that one vector comparison covers a whole case.
 */
#include "extract/single_writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/planned_package_test.h"

namespace zelk {
namespace {

using builder::directory;
using builder::EntryPlan;
using builder::file;
using testing::PlannedPackage;

// Positions count from 0, so a negative value cannot be mistaken for one.
constexpr int kLeftOut = -1;

// What a walk in table order writes at each entry's turn: the position of the entry whose
// contents it writes (its own, or a later one's at the same path), or kLeftOut.
TEST(ContentsToWrite, WritesLeftOutAndContentsMovedForward) {
  struct Case {
    const char* what;
    // A trailing number is the parent's index in this same list, and may point forward: file("y",
    // "2", 3) lies in the folder listed last.
    std::vector<EntryPlan> entries;
    // Folder entries count too and keep their own position.
    std::vector<int> contents;  // of each planned entry
  };
  // For x, y, x the run at x opens at 0 and grows to 2: slot 2 is emptied, slot 0 becomes 2, and y
  // keeps 1.
  const std::vector<Case> cases = {
      {"every path once", {directory("d"), file("f", "1", 0), file("g", "2")}, {0, 1, 2}},
      {"one path three times: written at the first turn, with the last contents",
       {file("f", "1"), file("f", "2"), file("f", "3")},
       {2, kLeftOut, kLeftOut}},
      {"a file elsewhere between them changes nothing",
       {file("x", "1"), file("y", "2"), file("x", "3")},
       {2, 1, kLeftOut}},
      {"a folder entry at the path: it must meet the first file",
       {file("x", "1"), directory("x"), file("x", "2")},
       {0, 1, 2}},
      {"a folder entry beneath the path",
       {file("x", "1"), directory("y", 0), file("x", "2")},
       {0, 1, 2}},
      {"a file beneath the path", {file("x", "1"), file("y", "2", 0), file("x", "3")}, {0, 1, 2}},
      {"a file beneath another folder",
       {directory("d"), file("x", "1"), file("y", "2", 0), file("x", "3")},
       {0, 3, 2, kLeftOut}},
      {"one path through a folder named .: another place, the same on the disk",
       {file("x", "1"), directory("."), file("x", "2", 1), file("x", "3")},
       {0, 1, 2, 3}},
      {"a folder named . and a file in it, at another path",
       {file("x", "1"), directory("."), file("y", "2", 1), file("x", "3"), file("x", "4")},
       {4, 1, 2, kLeftOut, kLeftOut}},
      {"names equal but for case: two places, one on some disks",
       {file("Data", "1"), file("DATA", "2"), file("Data", "3")},
       {0, 1, 2}},
      {"a file beneath a folder equal but for case to the path",
       {file("x", "1"), file("y", "2", 3), file("x", "3"), directory("X")},
       {0, 1, 2, 3}},
      {"the last contents move forward, whatever lies elsewhere between",
       {directory("d"), file("a", "1", 0), file("b", "2"), file("a", "3", 0), directory("e"),
        file("a", "4", 0)},
       {0, 5, 2, kLeftOut, 4, kLeftOut}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlannedPackage planned(c.entries);
    // plan() dereferences an optional that stays empty when the package is refused, so the test
    // must stop here.
    ASSERT_TRUE(planned.planned());
    const std::vector<Position> sources = contentsToWrite(planned.plan());
    std::vector<int> contents;
    std::transform(sources.begin(), sources.end(), std::back_inserter(contents),
                   [](Position source) {
                     // A none source is sorted out before its number is asked for.
                     return source.isNone() ? kLeftOut : static_cast<int>(source.number());
                   });
    EXPECT_EQ(contents, c.contents);
  }
}

}  // namespace
}  // namespace zelk
