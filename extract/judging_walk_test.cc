// The walk that judges as it goes, against the one-by-one walk: where nothing fails and nothing
// stood in the folder before the run, going on past failures, keeping old files or skipping them
// changes nothing, whatever the paths (repeated, colliding, through a folder named ".") and
// however the table loops; where something fails, the first failure is the one-by-one walk's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/extract_walk.h"
#include "extract/planned_package_test.h"
#include "extract/walk_test_support.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using builder::directory;
using builder::file;
using testing::ExtractedTree;
using testing::extractInto;
using testing::Tree;

// Builds a package whose file table chain loops: of `blocks` blocks, the last leads back to block
// `loopsTo`, and `count` says how many blocks the chain is followed for. With 2, 0 and 7 the two
// blocks are gone through three times and then the first once more; with 4, 1 and 20 block 0 comes
// once, and blocks 1 to 3 share the other 19 turns.
builder::PackagePlan loopingTable(std::vector<builder::EntryPlan> entries, std::uint32_t blocks,
                                  std::uint32_t loopsTo, std::uint16_t count) {
  builder::PackagePlan plan = testing::conWith(std::move(entries));
  plan.tableBlocks = blocks;
  plan.tableLoopsTo = loopsTo;
  plan.fileTableBlockCount = count;
  return plan;
}

// Puts an entry at a fixed slot of the table. A block has 64 slots, so slot 64 is the first of the
// second block and 193 the second of the fourth; this is how the looping cases spread a few
// entries over several blocks.
builder::EntryPlan inSlot(builder::EntryPlan entry, std::int32_t slot) {
  entry.slot = slot;
  return entry;
}

// Runs the package in a fresh folder and gives back what became of each entry. Listing is switched
// on in a copy of the options, since the judging walk leaves `outcomes` empty without it.
std::vector<EntryOutcome> outcomesOf(const builder::PackagePlan& package, const Tree& existing,
                                     const ExtractOptions& options, testing::Walk walk) {
  const testing::TempDir dir;
  for (const auto& [path, contents] : existing) {
    // Just the folders of `existing` are made here, which is enough for cases(): the one case with
    // anything there beforehand has a folder.
    if (contents == "<dir>") std::filesystem::create_directories(dir / "out" / path);
  }
  ExtractOptions listing = options;
  listing.listOutcomes = true;
  return testing::extractResult(package, (dir / "out").string(), listing, walk).outcomes;
}

// `existing` is what stands in the output folder before the run. A case that fills it is run with
// the option sets that replace old files and passed over for those that keep or skip them.
struct Case {
  const char* what;
  builder::PackagePlan package;
  Tree existing = {};
};

std::vector<Case> cases() {
  return {
      {"files and folders", testing::conWith({directory("d"), file("a", "1", 0), file("b", "2")})},
      {"a path written twice, and a folder named .",
       testing::conWith({file("a", "1"), directory("."), file("a", "2", 1), file("a", "3")})},
      {"names equal but for case", testing::conWith({file("a", "1"), file("A", "2")})},
      {"a and A in a block naming itself",
       loopingTable({file("a", "1"), file("A", "2"), file("a", "3")}, 1, 0, 50)},
      {"two blocks looping, the last time only the first",
       loopingTable({file("a", "1"), file("A", "2"), inSlot(file("a", "3"), 64)}, 2, 0, 7)},
      {"a block before a loop of three",
       loopingTable({file("x", "tail"), file("X", "TAIL"), inSlot(file("a", "1"), 64),
                     inSlot(file("A", "2"), 128), inSlot(file("a", "3"), 192),
                     inSlot(file("x", "again"), 193)},
                    4, 1, 20)},
      {"a folder and names in it equal but for case",
       loopingTable({directory("d"), file("f", "1", 0), file("F", "2", 0),
                     inSlot(file("f", "3", 0), 64), inSlot(directory("D"), 65)},
                    2, 0, 11)},
      {"a file, then a folder at its path, then a file beneath it",
       loopingTable({file("x", "1"), directory("X"), inSlot(file("y", "2", 0), 64)}, 2, 0, 21)},
      {"no names alike, looping: written in parallel",
       loopingTable({file("a", "1"), file("b", "2"), inSlot(file("a", "3"), 64)}, 2, 0, 9)},
      {"an unsafe name after a file", testing::conWith({file("a", "1"), file("b..c", "2")})},
      {"a damaged file between two",
       testing::conWith({file("a", "1"), testing::damagedFile("d"), file("b", "2")})},
      {"a folder where a file goes",
       testing::conWith({file("a", "1"), file("b", "2")}),
       {{"a", "<dir>"}}},
  };
}

// The reference is the table-order walk with default options, run once for each case; every
// judging option set is then held against it through both entry points.
TEST(JudgingWalk, IsTheOneByOneWalkUntilSomethingFails) {
  // Each of these satisfies judgesAsItGoes, by `keepGoing`, by `oldFiles`, or by both at once.
  const std::vector<ExtractOptions> judging = {
      {.keepGoing = true},
      {.oldFiles = OldFiles::Keep},
      {.oldFiles = OldFiles::Skip},
      {.keepGoing = true, .oldFiles = OldFiles::Keep},
  };
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const ExtractedTree oneByOne =
        extractInto(c.package, c.existing, {}, &extractEntriesInTableOrder);
    for (const ExtractOptions& options : judging) {
      SCOPED_TRACE(::testing::Message() << "keep going " << options.keepGoing << ", old files "
                                        << static_cast<int>(options.oldFiles));
      // A folder that stood there before the run is kept with -k, where the run would fail on it.
      if (!c.existing.empty() && options.oldFiles != OldFiles::Replace) continue;
      for (const testing::Walk walk : {&extractEntries, &extractEntriesInTableOrder}) {
        const ExtractedTree judged = extractInto(c.package, c.existing, options, walk);
        // This holds when going on too: `failure` is the first of the failures collected, so later
        // ones do not change it.
        EXPECT_EQ(judged.first.failure, oneByOne.first.failure);
        // After a failure, a run that goes on writes more than the reference, which stops. With a
        // damaged file between `a` and `b`, the reference leaves `a` alone while the other run
        // writes `b` as well, so the trees are compared just where both end at the same entry.
        if (!oneByOne.first.failure || !options.keepGoing) {
          EXPECT_EQ(judged, oneByOne);
        }
        if (!oneByOne.first.failure) {
          EXPECT_EQ(outcomesOf(c.package, c.existing, options, walk),
                    outcomesOf(c.package, c.existing, {}, &extractEntriesInTableOrder));
        }
      }
    }
  }
}

// Keeping what stood in the folder before the run, the parallel walk gives the one-by-one walk's
// tree, line and status; a file kept is never written again when a later failure makes the walk
// rewrite the paths that it wrote too early.
TEST(JudgingWalk, OldFilesKeptInParallelAsOneByOne) {
  // `a.txt` comes twice, as entries 0 and 3, and `x` lies in `d`, entry 1. In an empty folder
  // entry 3 replaces "new a" with "again", the place being the run's own by then; where an old
  // `a.txt` stood, entry 0 finds it and entry 3 must leave it alone too.
  const std::vector<builder::EntryPlan> entries = {file("a.txt", "new a"), directory("d"),
                                                   file("x", "x", 1), file("a.txt", "again"),
                                                   file("b", "new b")};
  // Where `d` is a file, `x` cannot be written beneath it, so with old files skipped the run fails
  // at entry 2, with `a.txt` and `b` still to come after it.
  const std::vector<Tree> existing = {
      {},
      {{"a.txt", "old a"}},
      {{"b", "<dir>"}},
      {{"a.txt", "old a"}, {"d", "a file"}},
      {{"d", "a file"}},
  };
  for (const Tree& old : existing) {
    SCOPED_TRACE(::testing::PrintToString(old));
    for (const OldFiles oldFiles : {OldFiles::Keep, OldFiles::Skip}) {
      SCOPED_TRACE(oldFiles == OldFiles::Keep ? "-k" : "--skip-old-files");
      // Both runs get the same options, so the reference keeps or skips old files as well. Several
      // workers may write later entries before an earlier failure is known.
      const ExtractOptions options{.workers = 4, .oldFiles = oldFiles};
      testing::expectSameAsTableOrder(
          extractInto(entries, old, options),
          extractInto(entries, old, options, &extractEntriesInTableOrder), "in parallel");
    }
  }
}

// Going on past failures writes what writing the package without the failing entries writes.
TEST(JudgingWalk, GoingOnWritesWhatTheRestWrites) {
  // `failedEntries` holds numbers in `entries`, not in `withoutFailures`. An entry beneath a
  // folder whose name failed is left out of `withoutFailures` but is not listed as failed, since
  // it gets no line of its own.
  struct GoingCase {
    const char* what;
    std::vector<builder::EntryPlan> entries;
    std::vector<builder::EntryPlan> withoutFailures;
    std::vector<std::size_t> failedEntries;  // with a line each
  };
  // In the second case entry 0 fails by its name, and entry 1 meets that same failed name and adds
  // no failure, so the list is {0} and not {0, 1}.
  const std::vector<GoingCase> going = {
      {"an unsafe file",
       {file("a", "1"), file("b..c", "2"), file("d", "3")},
       {file("a", "1"), file("d", "3")},
       {1}},
      {"an unsafe folder with a file beneath it",
       {directory("x..y"), file("in", "1", 0), file("out", "2")},
       {file("out", "2")},
       {0}},
      {"an ill-formed name", {file("n\xFF", "1"), file("ok", "2")}, {file("ok", "2")}, {0}},
      {"a damaged file, its folder made",
       {directory("d"), testing::damagedFile("z", 0), file("a", "1", 0)},
       {directory("d"), file("a", "1", 0)},
       {1}},
  };
  for (const GoingCase& c : going) {
    SCOPED_TRACE(c.what);
    const ExtractedTree rest = extractInto(c.withoutFailures, {}, {}, &extractEntriesInTableOrder);
    // A reference that failed would have stopped early, and its partial tree would prove nothing
    // about the runs compared with it.
    ASSERT_FALSE(rest.first.failure);
    for (const testing::Walk walk : {&extractEntries, &extractEntriesInTableOrder}) {
      const testing::TempDir dir;
      const ExtractResult result =
          testing::extractResult(testing::conWith(c.entries), (dir / "out").string(),
                                 {.listOutcomes = true, .keepGoing = true}, walk);
      // The tree is read from the folder above `out`, so a file written beside the output folder
      // would show as a difference.
      EXPECT_EQ(testing::readTree(dir.path()), rest.second);
      std::vector<std::size_t> failed(result.failures.size());
      std::transform(result.failures.begin(), result.failures.end(), failed.begin(),
                     [](const ExtractFailure& failure) { return failure.entry; });
      // Comparing whole lists checks the order and the number of the failures, not just that the
      // expected entries are among them.
      EXPECT_EQ(failed, c.failedEntries);
    }
  }
}

}  // namespace
}  // namespace zelk
