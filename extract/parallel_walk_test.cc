// The parallel walk against the one-by-one walk it must look like: the same tree, failure and
// status with one writer or eight, where paths repeat, where writes fail, and where the process
// runs out of handles at any one open.
#include "extract/parallel_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/walk_test_support.h"
#include "platform/injected_faults.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using builder::ChainLayout;
using builder::directory;
using builder::file;
using builder::patternBytes;
using testing::expectSameAsTableOrder;
using testing::ExtractedTree;
using testing::extractEveryEntryInto;
using testing::extractInto;
using testing::failed;
using testing::native;
using testing::Tree;

// Each package is extracted three times into fresh folders: entry by entry in table order (what
// the user must see), and by the planned writer with one thread and with eight. Tree, failure and
// status must be the same, including where paths repeat or collide and where the walk fails.
TEST(ParallelWriting, GivesWhatWritingInTableOrderGives) {
  struct Case {
    const char* what;
    std::vector<builder::EntryPlan> entries;
    Tree existing;  // made in the output folder before each run
  };
  std::vector<builder::EntryPlan> manyFolders;
  manyFolders.reserve(65);
  for (int folder = 0; folder < 5; ++folder)
    manyFolders.push_back(directory("d" + std::to_string(folder)));
  for (int i = 0; i < 60; ++i) {
    manyFolders.push_back(
        file("f" + std::to_string(i),
             patternBytes(1000 + 97 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)),
             static_cast<std::int16_t>(i % 5),
             i % 3 == 0 ? ChainLayout::Scattered : ChainLayout::Contiguous));
  }
  builder::EntryPlan damaged = file("broken", "x");
  damaged.startBlock = 0xFFFFFF;
  const std::vector<Case> cases = {
      {"many files in several folders", manyFolders, {}},
      {"one path written three times: the last stays",
       {file("f", "one"), directory("d"), file("f", "two"), file("f", "three")},
       {}},
      {"one path reached through two folder entries of the same name",
       {directory("d"), directory("d"), file("f", "one", 0), file("f", "two", 1)},
       {}},
      {"a folder, then a file at its path", {directory("d"), file("d", "file")}, {}},
      {"a file, then a folder at its path", {file("d", "file"), directory("e", 0)}, {}},
      {"a file, then a file beneath it", {file("d", "file"), file("f", "beneath", 0)}, {}},
      {"a file beneath a file that comes later", {file("f", "beneath", 1), file("d", "file")}, {}},
      {"damaged third entry", {file("a", "1"), file("b", "2"), damaged, file("c", "3")}, {}},
      {"damaged file in a folder made for it",
       {file("a", "1"), directory("d"),
        [&] {
          auto e = damaged;
          e.parentIndex = 1;
          return e;
        }()},
       {}},
      {"unsafe name after files",
       {file("a", "1"), directory("d"), file("..", "x", 1), file("b", "2")},
       {}},
      {"a folder named as the output folder itself",
       {directory("."), file("f", "in", 0), file("f", "top")},
       {}},
      {"the second of two files cannot be created",
       {file("a", "1"), file("b", "2"), file("c", "3")},
       {{"b", "<dir>"}}},
      {"two files cannot be created: the first is reported",
       {file("a", "1"), file("b", "2"), file("c", "3")},
       {{"c", "<dir>"}, {"b", "<dir>"}}},
      {"a repeated path whose first entry comes before another failure",
       {file("p", "1"), file("q", "2"), file("p", "3")},
       {{"q", "<dir>"}}},
      {"a repeated path that cannot be created, after a failure of its own",
       {file("q", "1"), file("p", "2"), file("q", "3")},
       {{"p", "<dir>"}, {"q", "<dir>"}}},
      {"a file where a folder stands already, then a folder below it",
       {directory("d"), file("x", "1", 0), directory("e", 0)},
       {{"d", "file in the way"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExtractedTree inOrder = extractEveryEntryInto(c.entries, c.existing);
    expectSameAsTableOrder(extractInto(c.entries, c.existing, {.workers = 1}), inOrder,
                           "one worker");
    expectSameAsTableOrder(extractInto(c.entries, c.existing, {.workers = 8}), inOrder,
                           "eight workers");
  }
}

// Four folders of sixteen files, each folder's entry just before its files, the first file
// large enough for writers of later folders to go well ahead while it is written, and every entry
// with a time of its own.
std::vector<builder::EntryPlan> fourFoldersOfSixteen() {
  std::vector<builder::EntryPlan> entries;
  for (int d = 0; d < 4; ++d) {
    const auto folder = static_cast<std::int16_t>(entries.size());
    entries.push_back(directory("d" + std::to_string(d)));
    for (int f = 0; f < 16; ++f) {
      const std::size_t size = d == 0 && f == 0 ? std::size_t{4} << 20 : 3000 + 11 * std::size_t(f);
      builder::EntryPlan entry =
          file("f" + std::to_string(f), patternBytes(size, static_cast<std::uint32_t>(d * 16 + f)),
               folder, f % 2 == 0 ? ChainLayout::Contiguous : ChainLayout::Scattered);
      entry.updated =
          builder::packedTime(2001 + static_cast<unsigned>(d), 3, 1 + static_cast<unsigned>(f), 12);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// The tree after a run into a fresh folder holding `existing`, each file by its size and a digest
// of its bytes, followed by its modification time when times are set (but for what stood there).
ExtractedTree extractWithTimesInto(const std::vector<builder::EntryPlan>& entries,
                                   const Tree& existing, const ExtractOptions& options,
                                   testing::Walk walk) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  for (const auto& [relative, contents] : existing) {
    fs::create_directories((dir / "out" / relative).parent_path());
    testing::writeText(dir / "out" / relative, contents);
  }
  const std::string folder = (dir / "out").string();
  testing::Extraction extraction =
      testing::extractPackage(testing::conWith(entries), folder, options, walk);
  if (extraction.failure) {
    std::string& text = extraction.failure->text;
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
      text.replace(at, folder.size(), "OUT");
    }
  }
  Tree tree = testing::readTree(dir.path());
  for (auto& [relative, contents] : tree) {
    if (contents == "<dir>") continue;
    // Shortened, for a failure to show.
    contents = std::to_string(contents.size()) + " bytes, " +
               std::to_string(std::hash<std::string>()(contents));
    if (!options.setTimes || existing.contains(relative.substr(4))) continue;  // past "out/"
    contents +=
        " @" + std::to_string(fs::last_write_time(dir / relative).time_since_epoch().count());
  }
  return {extraction, tree};
}

// With old files kept, what stood at an early file's path before the run stops the walk there,
// whatever the writers of later folders have done meanwhile: the tree holds no file or folder of a
// later entry, as the one-by-one walk's does; with old files skipped the walk goes on. Writers
// that went ahead used to leave later folders' files in the tree.
TEST(OldFilesKept, GiveTheTreeOfTheOneByOneWalk) {
  const std::vector<builder::EntryPlan> entries = fourFoldersOfSixteen();
  struct Case {
    const char* what;
    Tree existing;
    OldFiles oldFiles;
  };
  const std::vector<Case> cases = {
      {"-k, a file where the second file goes", {{"d0/f1", "canary"}}, OldFiles::Keep},
      {"-k, a file where a later folder's file goes",
       {{"d2/f3", "canary"}, {"d3/f0", "canary"}},
       OldFiles::Keep},
      {"-k, nothing there", {}, OldFiles::Keep},
      {"--skip-old-files", {{"d0/f1", "canary"}, {"d2/f3", "canary"}}, OldFiles::Skip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool times : {false, true}) {
      SCOPED_TRACE(times ? "with times" : "without times");
      const ExtractOptions options{.setTimes = times, .oldFiles = c.oldFiles};
      const ExtractedTree inOrder =
          extractWithTimesInto(entries, c.existing, options, &extractEntriesInTableOrder);
      for (unsigned workers = 1; workers <= 8; ++workers) {
        SCOPED_TRACE(::testing::Message() << workers << " writers");
        ExtractOptions parallel = options;
        parallel.workers = workers;
        for (int run = 0; run < 2; ++run) {
          EXPECT_EQ(extractWithTimesInto(entries, c.existing, parallel, &extractEntries), inOrder);
        }
      }
    }
  }
}

// After a refused write, no later folder is made: only the files already being written, each
// with the folders it needs, may exist besides what the entries before it made.
TEST(LazyFolders, AfterARefusedWriteLaterFoldersDoNotExist) {
  std::vector<builder::EntryPlan> entries = {directory("c"), file("a", "1"), file("b", "2")};
  for (int i = 0; i < 30; ++i) entries.push_back(directory("d" + std::to_string(i)));
  for (int i = 0; i < 30; ++i) {
    entries.push_back(directory("e" + std::to_string(i)));
    entries.push_back(
        file("f", "in e" + std::to_string(i), static_cast<std::int16_t>(entries.size() - 1)));
  }
  for (const unsigned workers : {1u, 8u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    const auto [extraction, tree] = extractInto(entries, {{"b", "<dir>"}}, {.workers = workers});
    EXPECT_EQ(extraction, failed(FailureKind::CannotWrite, 2, "OUT" + native("/b")));
    EXPECT_EQ(tree.at("out/c"), "<dir>");
    EXPECT_EQ(tree.at("out/a"), "1");
    for (const auto& [path, contents] : tree) {
      EXPECT_FALSE(path.starts_with("out/d")) << path;
      if (path.starts_with("out/e") && contents == "<dir>") {
        EXPECT_EQ(tree.count(path + "/f"), 1u) << path;
      }
    }
    if (workers == 1) {
      EXPECT_EQ(tree,
                (Tree{{"out", "<dir>"}, {"out/c", "<dir>"}, {"out/a", "1"}, {"out/b", "<dir>"}}));
    }
  }
}

// After a refused write the one-by-one walk goes no further, so a path that was written earlier
// with a later entry's contents (a path written once, at its first entry's turn) is written again
// with the contents of its last entry before the failure. If that write is refused too, the line
// is still the first failure's. Here the second write of the walk is refused, big's.
TEST(RefusedWrite, APathWrittenWithLaterContentsIsWrittenAgainAsBefore) {
  const std::string big = patternBytes(300'000, 7);
  const std::vector<builder::EntryPlan> entries = {file("x", "AAAA"), file("big", big),
                                                   file("x", "CCCC")};
  // Names equal but for case make the walk go in table order.
  const std::vector<builder::EntryPlan> inTableOrder = {file("x", "AAAA"), file("big", big),
                                                        file("x", "CCCC"), file("Q", "q")};
  struct Case {
    const char* what;
    const std::vector<builder::EntryPlan>& entries;
    std::uint64_t refused;  // writes refused from the second on
    std::string x;          // what x holds after the run
  };
  const std::vector<Case> cases = {
      {"written again", entries, 1, "AAAA"},
      {"written again in table order", inTableOrder, 1, "AAAA"},
      // x is then as the refused write left it: emptied, for its contents to be written.
      {"the second write refused too", entries, platform::kEveryUse, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const unsigned workers : {1u, 8u}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers");
      const platform::InjectedFaults faults({{.calls = {platform::IoCall::Write},
                                              .fault = platform::diskFull(),
                                              .first = 2,
                                              .count = c.refused}});
      const auto [extraction, tree] = extractInto(c.entries, {}, {.workers = workers});
      EXPECT_EQ(extraction, failed(FailureKind::CannotWrite, 1, "OUT" + native("/big")));
      EXPECT_EQ(tree.at("out/x"), c.x);
      EXPECT_EQ(tree.count("out/Q"), 0u);
    }
  }
}

// The `n`-th open beneath the output tree (the output folder's own, each folder's, each file's)
// fails out of handles, once, while the object lives.
class RefusedOpen : public platform::InjectedFaults {
 public:
  explicit RefusedOpen(std::uint64_t n)
      : InjectedFaults({{.calls = {platform::IoCall::OpenOutput},
                         .fault = platform::outOfHandles(),
                         .first = n}}) {}
};

// One open of the output tree after another fails as if the process had run out of handles: the
// output folder's, a folder's, a file's. The walk gives its handles back and tries again, and
// writers give theirs back and leave their files to the others, so the result is always the
// one-by-one walk's. A refused open used to be "can't write", or for a folder passed over.
TEST(OutOfHandles, AnyOneOpenRunningOutGivesWhatTheOneByOneWalkGives) {
  std::vector<builder::EntryPlan> entries = {directory("a"), directory("b"), directory("c", 1)};
  for (int i = 0; i < 24; ++i) {
    entries.push_back(
        file("f" + std::to_string(i),
             patternBytes(50 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(60 + i)),
             static_cast<std::int16_t>(i % 4 - 1)));  // top level, a, b or b/c
  }
  const ExtractedTree inOrder = extractEveryEntryInto(entries, {});
  ASSERT_EQ(inOrder.first.status, ExtractStatus::Extracted);
  struct Way {
    const char* what;
    unsigned workers;
    testing::Walk walk;
    OldFiles oldFiles = OldFiles::Replace;
  };
  const std::vector<Way> ways = {
      {"1 writer, table order", 1, &extractEntriesInTableOrder},
      {"1 writer", 1, &extractEntries},
      {"3 writers", 3, &extractEntries},
      {"8 writers", 8, &extractEntries},
      {"8 writers, old files kept", 8, &extractEntries, OldFiles::Keep},
  };
  // About one open for the output folder, one for each folder it makes, and one for each file and
  // each folder that each writer opens: every one of them in turn.
  for (std::uint64_t n = 1; n <= 80; ++n) {
    SCOPED_TRACE("open number " + std::to_string(n));
    for (const Way& way : ways) {
      SCOPED_TRACE(way.what);
      const RefusedOpen refused(n);
      const ExtractedTree run =
          extractInto(entries, {}, {.workers = way.workers, .oldFiles = way.oldFiles}, way.walk);
      EXPECT_EQ(run, inOrder);
      // Every run opens the output folder and each of the 24 files at least: a refusal the run
      // never met would prove nothing.
      if (n <= 25) {
        EXPECT_EQ(refused.applied(), 1u);
      }
    }
  }
}

// Folders d0 to d59, each with folders s0 to s3 of three files f0 to f2, entry by entry in
// table order, each folder's entry before what lies in it.
std::vector<builder::EntryPlan> sixtyFolders() {
  std::vector<builder::EntryPlan> entries;
  for (int d = 0; d < 60; ++d) {
    const auto folder = static_cast<std::int16_t>(entries.size());
    entries.push_back(directory("d" + std::to_string(d)));
    for (int s = 0; s < 4; ++s) {
      const auto subfolder = static_cast<std::int16_t>(entries.size());
      entries.push_back(directory("s" + std::to_string(s), folder));
      for (int f = 0; f < 3; ++f) {
        entries.push_back(
            file("f" + std::to_string(f),
                 std::to_string(d) + "/" + std::to_string(s) + "/" + std::to_string(f), subfolder));
      }
    }
  }
  return entries;
}

// Every path of `inOrder` as it stands there, and besides only files of later entries with the
// folders they stand in: no folder that holds nothing.
void expectNoEmptyLaterFolder(const Tree& run, const Tree& inOrder) {
  for (const auto& [path, contents] : inOrder) {
    ASSERT_EQ(run.count(path), 1u) << path;
    EXPECT_EQ(run.at(path), contents) << path;
  }
  for (const auto& [path, contents] : run) {
    if (inOrder.contains(path) || contents != "<dir>") continue;
    const auto below = run.upper_bound(path);
    EXPECT_TRUE(below != run.end() && below->first.starts_with(path + "/")) << path << " is empty";
  }
}

// Any one open beneath the output tree running out of handles, over sixty folders of which the
// third one's first file cannot be written (a folder stands in its way): with eight writers the
// line is one writer's, and so is the tree, but for later files that were under way. A writer
// that ran out after making a later file's folder used to leave that file to the others, who
// never wrote it once the failure was known: an empty folder of a later entry.
TEST(OutOfHandles, AnyOneOpenRunningOutLeavesNoEmptyLaterFolder) {
  const std::vector<builder::EntryPlan> entries = sixtyFolders();
  const Tree existing = {{"d2/s0/f0", "<dir>"}};
  const ExtractedTree oneWriter = extractInto(entries, existing, {.workers = 1});
  ASSERT_EQ(oneWriter.first, failed(FailureKind::CannotWrite, 36, "OUT" + native("/d2/s0/f0")));
  for (std::uint64_t n = 1; n <= 80; ++n) {
    SCOPED_TRACE("open number " + std::to_string(n));
    const RefusedOpen refused(n);
    const ExtractedTree run = extractInto(entries, existing, {.workers = 8});
    EXPECT_EQ(run.first, oneWriter.first);
    expectNoEmptyLaterFolder(run.second, oneWriter.second);
    if (n <= 20) {
      EXPECT_EQ(refused.applied(), 1u);
    }
  }
}

// A process that has few handles to spare starts only as many writers as it has handles for,
// here two each (a folder's and a file's), and at least one; writers that took handles from each
// other would leave their files to the others after making their folders.
TEST(SpareHandles, WritersAreAsManyAsTheProcessHasHandlesFor) {
  std::vector<builder::EntryPlan> entries;
  Tree expected = {{"out", "<dir>"}};
  for (int d = 0; d < 8; ++d) {
    const auto folder = static_cast<std::int16_t>(entries.size());
    entries.push_back(directory("d" + std::to_string(d)));
    expected["out/d" + std::to_string(d)] = "<dir>";
    for (int f = 0; f < 2; ++f) {
      const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f);
      entries.push_back(file("f" + std::to_string(f), name, folder));
      expected["out/" + name] = name;
    }
  }
  struct Case {
    std::uint64_t spare;
    std::uint64_t writers;
  };
  const std::vector<Case> cases = {{0, 1}, {1, 1},  {2, 1},  {3, 1},   {4, 2},
                                   {7, 3}, {15, 7}, {16, 8}, {1000, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.spare << " handles to spare");
    const platform::InjectedFaults faults(
        {{.calls = {platform::IoCall::SpareHandle},
          .fault = platform::outOfHandles(),
          .first = c.spare + 1,
          .count = platform::kEveryUse},
         {.calls = {platform::IoCall::StartThread}, .first = platform::kEveryUse}});
    const ExtractedTree run = extractInto(entries, {}, {.workers = 8});
    EXPECT_EQ(run.first, testing::finished());
    EXPECT_EQ(run.second, expected);
    EXPECT_EQ(faults.uses(0), std::min<std::uint64_t>(c.spare + 1, 16));
    EXPECT_EQ(faults.uses(1), c.writers - 1) << "threads started";
  }
}

}  // namespace
}  // namespace zelk
