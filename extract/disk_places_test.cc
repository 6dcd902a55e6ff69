/*
 * Plans small packages and checks which place of the plan a disk may take each entry's place as. A
 * case lists its entries in table order, with a parent given by its position in that list, and the
 * expected paths come from following each entry to its place, then to its disk place, then to that
 * place's path. After the paths, every place of the plan is held to the rules that DiskPlaces
 * keeps, whatever the case.
 */
#include "extract/disk_places.h"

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

// Where a disk may put each planned entry: the path of the first place of the plan that the
// disk may take its place as, "" for the output folder itself.
TEST(DiskPlaces, PlacesADiskMayTakeAsOne) {
  struct Case {
    const char* what;
    std::vector<EntryPlan> entries;
    std::vector<std::string> onDisk;  // of the planned entries, in table order
    bool anyShared;
  };
  std::vector<EntryPlan> twins;
  std::vector<std::string> twinsOnDisk;
  twins.reserve(240);
  twinsOnDisk.reserve(240);
  // Entry 125 is NAME5 and is expected at name5, which entry 5 made. The first 120 names fold to
  // themselves, so the finder keeps no table until NAME0 arrives and fillTable puts in the 120
  // places before it; each later name must then find its twin there.
  for (int i = 0; i < 240; ++i) {
    twins.push_back(file((i < 120 ? "name" : "NAME") + std::to_string(i % 120), ""));
    twinsOnDisk.push_back("name" + std::to_string(i % 120));
  }
  // An expected path is that of a place in the plan, not one pieced together from disk names: a/y
  // stays a/y although a is taken as A, because the plan has no earlier A/y to stand for it.
  const std::vector<Case> cases = {
      {"a folder and a file equal but for case",
       {directory("d"), file("f", "1", 0), file("D", "2"), file("e", "3", 0)},
       {"d", "d/f", "d", "d/e"},
       true},
      {"no two alike",
       {directory("d"), file("f", "1", 0), file("g", "2")},
       {"d", "d/f", "g"},
       false},
      {"one path twice is one place already", {file("f", "1"), file("f", "2")}, {"f", "f"}, false},
      {"names equal but for case in one folder",
       {directory("d"), file("Data", "1", 0), file("DATA", "2", 0), file("data", "3", 0)},
       {"d", "d/Data", "d/Data", "d/Data"},
       true},
      {"equal but for case in two folders",
       {directory("d"), directory("e"), file("A", "1", 0), file("a", "2", 1)},
       {"d", "e", "d/A", "e/a"},
       false},
      {"folders equal but for case: what lies beneath them meets",
       {directory("A"), directory("a"), file("x", "1", 0), file("X", "2", 1), file("x", "3", 1),
        file("y", "4", 1)},
       {"A", "A", "A/x", "A/x", "A/x", "a/y"},
       true},
      {"a folder named . is the folder it stands in",
       {directory("d"), directory(".", 0), file("f", "1", 1), file("f", "2", 0)},
       {"d", "d", "d/./f", "d/./f"},
       true},
      {"a folder named . at the top is the output folder",
       {directory("."), file("f", "1", 0), file("F", "2"), directory(".", 0)},
       {"", "./f", "./f", ""},
       true},
      {"the Kelvin sign, K and k",
       {file("\xE2\x84\xAA", "1"), file("K", "2"), file("k", "3")},
       {"\xE2\x84\xAA", "\xE2\x84\xAA", "\xE2\x84\xAA"},
       true},
      {"capital, medial and final sigma",
       {file("\xCE\xA3", "1"), file("\xCF\x83", "2"), file("\xCF\x82", "3")},
       {"\xCE\xA3", "\xCE\xA3", "\xCE\xA3"},
       true},
      {"sharp s and its capital, but not ss",
       {file("\xC3\x9F", "1"), file("\xE1\xBA\x9E", "2"), file("ss", "3")},
       {"\xC3\x9F", "\xC3\x9F", "ss"},
       true},
      {"many names, each with a twin in capitals", twins, twinsOnDisk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlannedPackage planned(c.entries);
    ASSERT_TRUE(planned.planned());
    const ExtractionPlan& plan = planned.plan();
    std::vector<std::string> onDisk;
    std::transform(
        plan.entries.begin(), plan.entries.end(), std::back_inserter(onDisk),
        [&](const PlannedEntry& entry) { return planned.pathOf(plan.onDisk.of(entry.place)); });
    EXPECT_EQ(onDisk, c.onDisk);
    EXPECT_EQ(plan.onDisk.anyShared(), c.anyShared);
    // A disk place is the first place of the plan it stands for, and stands where its parent
    // does on the disk; a "." is its parent.
    for (const PlaceId place : plan.places.ids()) {
      const PlaceId disk = plan.onDisk.of(place);
      const PlaceId parentOnDisk = plan.onDisk.of(plan.places[place].parent);
      // The rules below do not hold for a ".": in d it has d as its disk place, and d stands in
      // the output folder, while the parent of the "." on the disk is d itself.
      if (plan.entryList()[plan.places[place].namedBy.number()].name == ".") {
        EXPECT_EQ(disk, parentOnDisk);
        continue;
      }
      EXPECT_LE(disk.number(), place.number());
      // One step reaches the final answer: a disk place is never itself taken as an earlier one.
      EXPECT_EQ(plan.onDisk.of(disk), disk);
      EXPECT_EQ(plan.onDisk.parentOf(disk, plan.places), parentOnDisk);
    }
  }
}

}  // namespace
}  // namespace zelk
