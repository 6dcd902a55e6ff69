// The walk as a whole: the tree each kind of entry leaves, where it stops and what it reports.
#include "extract/extract_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/walk_test_support.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using builder::ChainLayout;
using builder::directory;
using builder::file;
using builder::patternBytes;
using testing::conWith;
using testing::extractPackage;
using testing::failed;
using testing::finished;
using testing::native;
using testing::readTree;
using testing::TempDir;
using testing::Tree;
using testing::writeText;

class ExtractWalk : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  TempDir root_;
  const std::string out_ = path("out");
};

TEST_F(ExtractWalk, EmptyTableCreatesNothingNotEvenTheOutputFolder) {
  EXPECT_EQ(extractPackage(conWith({}), out_), finished());
  EXPECT_EQ(readTree(root_.path()), Tree{});
}

TEST_F(ExtractWalk, NestedTree) {
  const std::string game = patternBytes(9000, 1);
  const std::string deep = patternBytes(3 * 4096 + 1, 2);
  const auto package = conWith({
      directory("docs"),                                  // 0
      file("readme.txt", "hello", 0),                     // 1
      directory("saves"),                                 // 2
      directory("slot1", 2),                              // 3
      file("game.dat", game, 3, ChainLayout::Linked),     // 4
      file("empty", ""),                                  // 5
      directory("inner", 7),                              // 6: its parent comes later
      directory("outer"),                                 // 7
      file("deep.bin", deep, 6, ChainLayout::Scattered),  // 8
      file("\xC3\xA9t\xC3\xA9", "multi-byte name"),       // 9
      directory("unused", 2),                             // 10: stays empty
  });
  EXPECT_EQ(extractPackage(package, out_), finished());
  EXPECT_EQ(readTree(root_.path()), (Tree{
                                        {"out", "<dir>"},
                                        {"out/docs", "<dir>"},
                                        {"out/docs/readme.txt", "hello"},
                                        {"out/saves", "<dir>"},
                                        {"out/saves/slot1", "<dir>"},
                                        {"out/saves/slot1/game.dat", game},
                                        {"out/saves/unused", "<dir>"},
                                        {"out/empty", ""},
                                        {"out/outer", "<dir>"},
                                        {"out/outer/inner", "<dir>"},
                                        {"out/outer/inner/deep.bin", deep},
                                        {"out/\xC3\xA9t\xC3\xA9", "multi-byte name"},
                                    }));
}

// What the first two entries made stays, the third's parent folders are made before its blocks
// are read, and nothing after it is looked at.
TEST(ExtractWalkDamaged, DamagedThirdEntryEndsTheWalk) {
  for (const std::uint32_t size : {4096u, 0u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    TempDir dir;
    const std::string folder = (dir / "out").string();
    builder::EntryPlan bad = file("bad", patternBytes(4096, 20), 4);
    bad.startBlock = 100000;
    bad.size = size;
    const auto package = conWith({
        directory("d"),                  // 0
        file("a", "first file", 0),      // 1
        bad,                             // 2: beneath p/e
        file("after", "never written"),  // 3
        directory("e", 5),               // 4
        directory("p"),                  // 5
    });
    EXPECT_EQ(extractPackage(package, folder), failed(FailureKind::Damaged, 2, "bad"));
    EXPECT_EQ(readTree(dir.path()), (Tree{{"out", "<dir>"},
                                          {"out/d", "<dir>"},
                                          {"out/d/a", "first file"},
                                          {"out/p", "<dir>"},
                                          {"out/p/e", "<dir>"}}));
  }
}

TEST_F(ExtractWalk, FileWhereAFolderStandsCannotBeWritten) {
  const auto package = conWith({directory("x"), file("x", "contents"), file("after", "no")});
  EXPECT_EQ(extractPackage(package, out_),
            failed(FailureKind::CannotWrite, 1, out_ + native("/x")));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/x", "<dir>"}}));
}

TEST_F(ExtractWalk, FileAtAnExistingFolderCannotBeWritten) {
  fs::create_directories(path("out/f/inside"));
  EXPECT_EQ(extractPackage(conWith({file("f", "contents")}), out_),
            failed(FailureKind::CannotWrite, 0, out_ + native("/f")));
  EXPECT_EQ(readTree(root_.path()),
            (Tree{{"out", "<dir>"}, {"out/f", "<dir>"}, {"out/f/inside", "<dir>"}}));
}

// A directory entry never fails by itself; the file beneath it does.
TEST_F(ExtractWalk, DirectoryTakenByAFilePassesButAFileBeneathItCannotBeWritten) {
  fs::create_directories(out_);
  writeText(path("out/d"), "old");
  const auto package = conWith({directory("d"), file("g", "top"), file("f", "inner", 0)});
  EXPECT_EQ(extractPackage(package, out_),
            failed(FailureKind::CannotWrite, 2, out_ + native("/d/f")));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/d", "old"}, {"out/g", "top"}}));
}

TEST_F(ExtractWalk, ExistingLongerFileIsTruncated) {
  fs::create_directories(out_);
  writeText(path("out/f"), patternBytes(10000, 30));
  EXPECT_EQ(extractPackage(conWith({file("f", "short")}), out_), finished());
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/f", "short"}}));
}

TEST_F(ExtractWalk, TwoEntriesWithOnePathLeaveTheLaterContents) {
  const auto package =
      conWith({directory("d"), file("f", patternBytes(5000, 31), 0), file("f", "later", 0)});
  EXPECT_EQ(extractPackage(package, out_), finished());
  EXPECT_EQ(readTree(root_.path()),
            (Tree{{"out", "<dir>"}, {"out/d", "<dir>"}, {"out/d/f", "later"}}));
}

TEST_F(ExtractWalk, DirectoryThatExistsAlreadyIsKept) {
  fs::create_directories(path("out/d"));
  writeText(path("out/d/keep"), "kept");
  const auto package = conWith({directory("d"), file("f", "new", 0)});
  EXPECT_EQ(extractPackage(package, out_), finished());
  EXPECT_EQ(
      readTree(root_.path()),
      (Tree{{"out", "<dir>"}, {"out/d", "<dir>"}, {"out/d/keep", "kept"}, {"out/d/f", "new"}}));
}

// A file's parent slot that holds a file lends its name like a folder: whichever comes first in
// the list takes the path, and the other cannot be written.
TEST(ExtractWalkFileParent, FileBeneathAFileEntry) {
  {
    SCOPED_TRACE("child first");
    TempDir dir;
    const std::string folder = (dir / "out").string();
    const auto package = conWith({file("f", "child", 1), file("d", "parent")});
    EXPECT_EQ(extractPackage(package, folder),
              failed(FailureKind::CannotWrite, 1, folder + native("/d")));
    EXPECT_EQ(readTree(dir.path()),
              (Tree{{"out", "<dir>"}, {"out/d", "<dir>"}, {"out/d/f", "child"}}));
  }
  {
    SCOPED_TRACE("parent first");
    TempDir dir;
    const std::string folder = (dir / "out").string();
    const auto package = conWith({file("d", "parent"), file("f", "child", 0)});
    EXPECT_EQ(extractPackage(package, folder),
              failed(FailureKind::CannotWrite, 1, folder + native("/d/f")));
    EXPECT_EQ(readTree(dir.path()), (Tree{{"out", "<dir>"}, {"out/d", "parent"}}));
  }
}

TEST_F(ExtractWalk, TopLevelFullStopDirectoryIsTheOutputFolder) {
  const auto package = conWith({directory("."), file("f", "in out", 0)});
  EXPECT_EQ(extractPackage(package, out_), finished());
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/f", "in out"}}));
}

TEST_F(ExtractWalk, TopLevelFullStopFileCannotBeWritten) {
  EXPECT_EQ(extractPackage(conWith({file(".", "x")}), out_),
            failed(FailureKind::CannotWrite, 0, out_ + native("/.")));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}}));
}

// The output path keeps the doubled separator as typed; the closing line is the driver's.
TEST_F(ExtractWalk, DoubledTrailingSeparatorIsKept) {
  const std::string typed = out_ + "//";
  EXPECT_EQ(extractPackage(conWith({file("f", "x")}), typed), finished());
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/f", "x"}}));
  fs::create_directories(path("out/g"));
  EXPECT_EQ(extractPackage(conWith({file("g", "x")}), typed),
            failed(FailureKind::CannotWrite, 0, typed + "g"));
}

// The output folder as typed, relative to the working directory, and the closing line repeating
// it byte for byte. Run as a process so that this test's own working directory stays put.
TEST(ExtractWalkRelative, OutputFolderRelativeToTheWorkingDirectory) {
  struct Case {
    std::string folder;
    std::string prefix;  // where the tree lands, relative to the working directory
  };
  const std::vector<Case> cases = {
      {"", ""}, {"out", "out/"}, {"./out/", "out/"}, {"out//", "out/"}, {"a/../out", "out/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("output folder '" + c.folder + "'");
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directories(work / "a");
    zelk::testing::writePackage(dir / "package",
                                conWith({directory("d"), file("f", "inner", 0), file("g", "top")}));
    zelk::testing::ProcessOptions options;
    options.workingDirectory = work;
    const auto result = zelk::testing::runTool({(dir / "package").string(), c.folder}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Title 4D5307E6, 3 entries\nExtracted to " + c.folder + "\n");
    Tree expected = {{"a", "<dir>"}};
    if (!c.prefix.empty()) expected["out"] = "<dir>";
    expected[c.prefix + "d"] = "<dir>";
    expected[c.prefix + "d/f"] = "inner";
    expected[c.prefix + "g"] = "top";
    EXPECT_EQ(readTree(work), expected);
    // Beside the working folder only the package: nothing landed outside it.
    EXPECT_EQ(readTree(dir.path()).size(), expected.size() + 2);
  }
}

// The zero byte used to pass the name test, and the file system cut the path there.
TEST_F(ExtractWalk, NameAZeroBMustNotOverwriteAnotherEntrysFileA) {
  const auto package = conWith({file("a", "kept"), file("a\0b"s, "overwritten"), file("c", "no")});
  EXPECT_EQ(extractPackage(package, out_), failed(FailureKind::UnsafeName, 1, "a\0b"s));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/a", "kept"}}));
}

// Each case follows a control entry that extracts fine (slot 0) and precedes one that must never
// be reached; its own entries start at slot 1, and the first of them is the one refused.
struct UnsafeCase {
  std::string label;
  std::vector<builder::EntryPlan> entries;
  FailureKind kind;
  std::string name;  // the stored name the refusal names
};

std::vector<UnsafeCase> unsafeCases() {
  std::vector<UnsafeCase> cases;
  const std::vector<std::string> ownNames = {"..",
                                             "...",
                                             "x..",
                                             "..x",
                                             "../escaped",
                                             "../canary/keep",
                                             "../../escaped",
                                             "/",
                                             "/escaped",
                                             "a/b",
                                             "\\",
                                             "a\\b",
                                             "..\\escaped",
                                             "C:x",
                                             "z:",
                                             "C:\\escaped",
                                             "first\0x"s,
                                             "\0../escaped"s};
  constexpr FailureKind kUnsafe = FailureKind::UnsafeName;
  constexpr FailureKind kIllFormed = FailureKind::IllFormedName;
  for (const std::string& name : ownNames) {
    cases.push_back(
        {"own name " + ::testing::PrintToString(name), {file(name, "evil")}, kUnsafe, name});
    cases.push_back(
        {"own directory name " + ::testing::PrintToString(name), {directory(name)}, kUnsafe, name});
  }
  cases.push_back({"ancestor ..", {file("escaped", "evil", 2), directory("..")}, kUnsafe, ".."});
  cases.push_back({"ancestors .. twice",
                   {file("escaped", "evil", 3), directory(".."), directory("..", 2)},
                   kUnsafe,
                   ".."});
  cases.push_back({"ancestor leading into the canary",
                   {file("keep", "evil", 2), directory("../canary")},
                   kUnsafe,
                   "../canary"});
  cases.push_back(
      {"ancestor with a zero byte", {file("f", "evil", 2), directory("d\0x"s)}, kUnsafe, "d\0x"s});
  cases.push_back({"own name and ancestor both unsafe",
                   {file("../x", "evil", 2), directory("..")},
                   kUnsafe,
                   "../x"});
  // Overlong forms of "." pass the byte test; strict conversion still refuses them.
  cases.push_back({"own name of overlong full stops",
                   {file("\xC0\xAE\xC0\xAE", "evil")},
                   kIllFormed,
                   "\xC0\xAE\xC0\xAE"});
  cases.push_back({"ancestor of overlong full stops",
                   {file("escaped", "evil", 2), directory("\xC0\xAE\xC0\xAE")},
                   kIllFormed,
                   "\xC0\xAE\xC0\xAE"});
  cases.push_back({"own name with byte FF", {file("f\xFF", "evil")}, kIllFormed, "f\xFF"});
  return cases;
}

// Nothing beside the output folder changes, and inside it only the control entry appears.
TEST(ExtractWalkPathSafety, UnsafeNamesCreateNothing) {
  for (const UnsafeCase& c : unsafeCases()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    fs::create_directories(dir / "canary");
    writeText(dir / "canary" / "keep", "canary");
    const std::string folder = (dir / "out").string();
    std::vector<builder::EntryPlan> entries = {file("first", "control")};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    entries.push_back(file("after", "never written"));
    EXPECT_EQ(extractPackage(conWith(entries), folder), failed(c.kind, 1, c.name));
    EXPECT_EQ(readTree(dir.path()), (Tree{{"canary", "<dir>"},
                                          {"canary/keep", "canary"},
                                          {"out", "<dir>"},
                                          {"out/first", "control"}}));
  }
}

// Every entry's outcome, for a caller that asks: what writing them one by one gives, whichever
// walk wrote them, and the same entry and kind as the failure.
TEST(ExtractWalkOutcomes, EachEntryInTableOrder) {
  using testing::extractResult;
  constexpr EntryOutcome kWritten{EntryState::Written};
  constexpr EntryOutcome kFolder{EntryState::FolderMade};
  constexpr EntryOutcome kNotReached{EntryState::NotReached};
  builder::EntryPlan damaged = file("broken", "x");
  damaged.startBlock = 0xFFFFFF;
  struct Case {
    const char* what;
    std::vector<builder::EntryPlan> entries;
    Tree existing;
    std::vector<EntryOutcome> outcomes;
  };
  const std::vector<Case> cases = {
      {"all handled, a path written twice",
       {directory("d"), file("f", "1", 0), file("f", "2", 0), file("g", "3")},
       {},
       {kFolder, kWritten, kWritten, kWritten}},
      {"an unsafe name",
       {file("a", "1"), directory(".."), file("b", "2")},
       {},
       {kWritten, {EntryState::Refused, FailureKind::UnsafeName}, kNotReached}},
      {"an ill-formed name",
       {directory("d"), file("\xFF", "1"), directory("e")},
       {},
       {kFolder, {EntryState::Refused, FailureKind::IllFormedName}, kNotReached}},
      {"a damaged file",
       {file("a", "1"), damaged, file("b", "2"), directory("d")},
       {},
       {kWritten, {EntryState::Refused, FailureKind::Damaged}, kNotReached, kNotReached}},
      {"a file that cannot be written",
       {directory("d"), file("a", "1"), file("b", "2"), file("c", "3")},
       {{"b", "<dir>"}},
       {kFolder, kWritten, {EntryState::Refused, FailureKind::CannotWrite}, kNotReached}},
      {"a file where a folder stands, written in table order",
       {directory("x"), file("x", "1"), file("y", "2")},
       {},
       {kFolder, {EntryState::Refused, FailureKind::CannotWrite}, kNotReached}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const unsigned workers : {1u, 8u}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers");
      TempDir dir;
      fs::create_directories(dir / "out");
      for (const auto& [relative, contents] : c.existing) {
        fs::create_directories(dir / "out" / relative);
      }
      const ExtractResult result = extractResult(conWith(c.entries), (dir / "out").string(),
                                                 {.workers = workers, .listOutcomes = true});
      EXPECT_EQ(result.outcomes, c.outcomes);
      for (std::size_t entry = 0; entry < c.outcomes.size(); ++entry) {
        if (c.outcomes[entry].state != EntryState::Refused) continue;
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->entry, entry);
        EXPECT_EQ(result.failure->kind, c.outcomes[entry].refusal);
      }
    }
  }
  // Nobody asked: none listed.
  TempDir dir;
  EXPECT_TRUE(extractResult(conWith(cases[0].entries), (dir / "out").string()).outcomes.empty());
}

}  // namespace
}  // namespace zelk
