#include "extract/extract_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "platform/injected_faults.h"
#include "platform/path_rules.h"
#include "stfs/file_table.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using builder::ChainLayout;
using builder::directory;
using builder::file;
using builder::patternBytes;
using Tree = std::map<std::string, std::string>;
using zelk::testing::readTree;
using zelk::testing::TempDir;

struct Extraction {
  int status = -1;
  std::string out;
  std::string err;
  bool operator==(const Extraction&) const = default;
};

void PrintTo(const Extraction& e, std::ostream* os) {
  *os << "{status " << e.status << ", out " << ::testing::PrintToString(e.out) << ", err "
      << ::testing::PrintToString(e.err) << "}";
}

// The walk as the driver runs it, from the built bytes on; the output folder argument doubles as
// its path, which is what conversion makes of well-formed text.
Extraction extractPackage(const builder::PackagePlan& package, const std::string& outputFolder,
                          const ExtractOptions& options = {}) {
  const builder::Bytes bytes = builder::buildPackage(package);
  const LoadOutcome loaded = acceptImage(ImageBuffer(bytes.begin(), bytes.end()));
  if (loaded.status != LoadStatus::Accepted) {
    ADD_FAILURE() << "package not accepted";
    return {};
  }
  const auto entries = readFileTable(loaded.package);
  if (!entries) {
    ADD_FAILURE() << "file table not read";
    return {};
  }
  const EntriesByIndex byIndex = buildEntriesByIndex(*entries);
  std::ostringstream out;
  std::ostringstream err;
  Extraction result;
  result.status = extractEntries(*entries, byIndex, loaded.package, outputFolder, outputFolder, out,
                                 err, options);
  result.out = out.str();
  result.err = err.str();
  return result;
}

builder::PackagePlan conWith(std::vector<builder::EntryPlan> entries) {
  builder::PackagePlan package = builder::conPackage();
  package.entries = std::move(entries);
  return package;
}

Extraction finished(const std::string& outputFolder) {
  return {0, "Extracted to " + outputFolder + "\n", ""};
}

Extraction failed(const std::string& line) { return {1, "", line}; }

// Relative path text written with '/', in the platform's own separators.
std::string native(std::string path) {
  std::replace(path.begin(), path.end(), '/', platform::pathSeparator());
  return path;
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ExtractWalk : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  TempDir root_;
  const std::string out_ = path("out");
};

TEST_F(ExtractWalk, EmptyTableCreatesNothingNotEvenTheOutputFolder) {
  EXPECT_EQ(extractPackage(conWith({}), out_), finished(out_));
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
  EXPECT_EQ(extractPackage(package, out_), finished(out_));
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

// The blocks are read whole and cut to the entry's size, never padded up to it.
TEST(ExtractWalkSizes, ContentsCutToSizeButNeverLengthened) {
  struct Case {
    const char* label;
    std::string contents;  // laid out in ceil(length / 4096) blocks
    std::optional<std::uint32_t> blockCount;
    std::optional<std::uint32_t> size;
    std::size_t expectedLength;  // a prefix of contents
  };
  const std::vector<Case> cases = {
      {"no blocks, size 100", patternBytes(100, 3), 0u, 100u, 0},
      {"one block, size 0", patternBytes(4096, 4), std::nullopt, 0u, 0},
      {"two blocks, size 5000", patternBytes(8192, 5), std::nullopt, 5000u, 5000},
      {"two blocks, one byte into the second", patternBytes(8192, 6), std::nullopt, 4097u, 4097},
      {"one block, size 5000", patternBytes(4096, 7), std::nullopt, 5000u, 4096},
      {"three blocks, size 12288", patternBytes(12288, 8), std::nullopt, 12288u, 12288},
  };
  for (const ChainLayout layout : {ChainLayout::Contiguous, ChainLayout::Linked}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) +
                   (layout == ChainLayout::Linked ? ", linked" : ", contiguous"));
      TempDir dir;
      const std::string folder = (dir / "out").string();
      builder::EntryPlan entry = file("f", c.contents, -1, layout);
      entry.blockCount = c.blockCount;
      entry.size = c.size;
      EXPECT_EQ(extractPackage(conWith({entry}), folder), finished(folder));
      EXPECT_EQ(readTree(dir.path()),
                (Tree{{"out", "<dir>"}, {"out/f", c.contents.substr(0, c.expectedLength)}}));
    }
  }
}

// Chains that cross from one group of 170 data blocks into the next, past the hash tables in
// between, in every header and table-copy arrangement.
TEST(ExtractWalkLayouts, ChainsAcrossGroupBoundaries) {
  struct Variant {
    const char* label;
    builder::PackagePlan layout;
  };
  builder::PackagePlan firstCopy = builder::conPackage();
  firstCopy.header.blockSeparation = 0;
  const std::vector<Variant> variants = {
      {"CON, two copies, second in use", builder::conPackage()},
      {"CON, two copies, first in use", firstCopy},
      {"LIVE, one copy", builder::livePackage()},
      {"PIRS, one copy", builder::pirsPackage()},
  };
  const std::string linked = patternBytes(std::size_t{6} * 4096 - 10, 11);
  const std::string contiguous = patternBytes(std::size_t{5} * 4096, 12);
  const std::string scattered = patternBytes(std::size_t{7} * 4096 + 5, 13);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.label);
    builder::PackagePlan package = v.layout;
    package.entries = {directory("d"), file("linked", linked, 0, ChainLayout::Linked),
                       file("contiguous", contiguous, 0, ChainLayout::Contiguous),
                       file("scattered", scattered, -1, ChainLayout::Scattered)};
    package.entries[1].firstDataBlock = 168;  // blocks 168..173
    package.entries[2].firstDataBlock = 338;  // blocks 338..342
    package.entries[3].firstDataBlock = 505;  // blocks 505..512, out of order
    TempDir dir;
    const std::string folder = (dir / "out").string();
    EXPECT_EQ(extractPackage(package, folder), finished(folder));
    EXPECT_EQ(readTree(dir.path()), (Tree{{"out", "<dir>"},
                                          {"out/d", "<dir>"},
                                          {"out/d/linked", linked},
                                          {"out/d/contiguous", contiguous},
                                          {"out/scattered", scattered}}));
  }
}

// The counts a progress line shows: every byte and file written is counted once, and what was
// written is what the plan said there was to write (each path once when files are written in
// parallel). A large file is written in several counted writes, a scattered one in several
// gather writes.
TEST(WriteCounting, WhatIsWrittenIsWhatWasToWrite) {
  const std::string large = patternBytes(std::size_t{9} * 1024 * 1024 + 5, 31);
  const std::string scattered = patternBytes(std::size_t{3000} * 4096 - 7, 32);
  builder::EntryPlan shortOfItsSize = file("short", patternBytes(4096, 33));
  shortOfItsSize.size = 5000;  // its one block holds 4096 bytes
  const builder::PackagePlan package = conWith({
      directory("d"),
      file("large", large, 0),
      file("scattered", scattered, -1, ChainLayout::Scattered),
      file("empty", ""),
      shortOfItsSize,
      file("twice", "first"),
      file("twice", "second"),
  });
  struct Mode {
    const char* what;
    ExtractOptions options;
    std::uint64_t files;
  };
  std::vector<Mode> modes(3);
  modes[0] = {"in parallel", {}, 5};
  modes[0].options.workers = 4;
  modes[1] = {"one thread", {}, 5};
  // Entry by entry, the path written twice counts twice, in what was to write as well.
  modes[2] = {"strictly in table order", {}, 6};
  modes[2].options.strictTableOrder = true;
  for (Mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    TempDir dir;
    const std::string folder = (dir / "out").string();
    WriteProgress progress;
    mode.options.progress = &progress;
    EXPECT_EQ(extractPackage(package, folder, mode.options), finished(folder));
    const WriteFigures figures = progress.figures();
    EXPECT_TRUE(figures.planned);
    EXPECT_EQ(figures.filesWritten, mode.files);
    EXPECT_EQ(figures.filesToWrite, mode.files);
    std::uint64_t onDisk = 0;
    for (const auto& [path, contents] : readTree(folder)) {
      if (contents != "<dir>") onDisk += contents.size();
    }
    const std::uint64_t twiceAgain = mode.options.strictTableOrder ? 5 : 0;  // "first"
    EXPECT_EQ(figures.bytesWritten, onDisk + twiceAgain);
    EXPECT_EQ(figures.bytesToWrite, onDisk + twiceAgain);
    EXPECT_EQ(readTree(folder).at("d/large"), large);
  }
}

// What the first two entries made stays, the third's parent folders are made before its blocks
// are read, and nothing after it is looked at.
// A scattered chain is one piece per block: thousands of them take several gather writes, and the
// pieces must reach the file in chain order, cut inside the last block.
TEST(ExtractWalkLayouts, ScatteredFileOfMoreBlocksThanOneGatherWriteTakes) {
  const std::string contents = patternBytes(3000 * 4096 - 1234, 21);
  TempDir dir;
  const std::string folder = (dir / "out").string();
  EXPECT_EQ(extractPackage(conWith({file("many", contents, -1, ChainLayout::Scattered)}), folder),
            finished(folder));
  EXPECT_EQ(readTree(dir.path()), (Tree{{"out", "<dir>"}, {"out/many", contents}}));
}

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
    EXPECT_EQ(extractPackage(package, folder), failed("damaged package: bad\n"));
    EXPECT_EQ(readTree(dir.path()), (Tree{{"out", "<dir>"},
                                          {"out/d", "<dir>"},
                                          {"out/d/a", "first file"},
                                          {"out/p", "<dir>"},
                                          {"out/p/e", "<dir>"}}));
  }
}

TEST_F(ExtractWalk, FileWhereAFolderStandsCannotBeWritten) {
  const auto package = conWith({directory("x"), file("x", "contents"), file("after", "no")});
  EXPECT_EQ(extractPackage(package, out_), failed("can't write " + out_ + native("/x") + "\n"));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/x", "<dir>"}}));
}

TEST_F(ExtractWalk, FileAtAnExistingFolderCannotBeWritten) {
  fs::create_directories(path("out/f/inside"));
  EXPECT_EQ(extractPackage(conWith({file("f", "contents")}), out_),
            failed("can't write " + out_ + native("/f") + "\n"));
  EXPECT_EQ(readTree(root_.path()),
            (Tree{{"out", "<dir>"}, {"out/f", "<dir>"}, {"out/f/inside", "<dir>"}}));
}

// A directory entry never fails by itself; the file beneath it does.
TEST_F(ExtractWalk, DirectoryTakenByAFilePassesButAFileBeneathItCannotBeWritten) {
  fs::create_directories(out_);
  writeText(path("out/d"), "old");
  const auto package = conWith({directory("d"), file("g", "top"), file("f", "inner", 0)});
  EXPECT_EQ(extractPackage(package, out_), failed("can't write " + out_ + native("/d/f") + "\n"));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/d", "old"}, {"out/g", "top"}}));
}

TEST_F(ExtractWalk, ExistingLongerFileIsTruncated) {
  fs::create_directories(out_);
  writeText(path("out/f"), patternBytes(10000, 30));
  EXPECT_EQ(extractPackage(conWith({file("f", "short")}), out_), finished(out_));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/f", "short"}}));
}

TEST_F(ExtractWalk, TwoEntriesWithOnePathLeaveTheLaterContents) {
  const auto package =
      conWith({directory("d"), file("f", patternBytes(5000, 31), 0), file("f", "later", 0)});
  EXPECT_EQ(extractPackage(package, out_), finished(out_));
  EXPECT_EQ(readTree(root_.path()),
            (Tree{{"out", "<dir>"}, {"out/d", "<dir>"}, {"out/d/f", "later"}}));
}

TEST_F(ExtractWalk, DirectoryThatExistsAlreadyIsKept) {
  fs::create_directories(path("out/d"));
  writeText(path("out/d/keep"), "kept");
  const auto package = conWith({directory("d"), file("f", "new", 0)});
  EXPECT_EQ(extractPackage(package, out_), finished(out_));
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
              failed("can't write " + folder + native("/d") + "\n"));
    EXPECT_EQ(readTree(dir.path()),
              (Tree{{"out", "<dir>"}, {"out/d", "<dir>"}, {"out/d/f", "child"}}));
  }
  {
    SCOPED_TRACE("parent first");
    TempDir dir;
    const std::string folder = (dir / "out").string();
    const auto package = conWith({file("d", "parent"), file("f", "child", 0)});
    EXPECT_EQ(extractPackage(package, folder),
              failed("can't write " + folder + native("/d/f") + "\n"));
    EXPECT_EQ(readTree(dir.path()), (Tree{{"out", "<dir>"}, {"out/d", "parent"}}));
  }
}

TEST_F(ExtractWalk, TopLevelFullStopDirectoryIsTheOutputFolder) {
  const auto package = conWith({directory("."), file("f", "in out", 0)});
  EXPECT_EQ(extractPackage(package, out_), finished(out_));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/f", "in out"}}));
}

TEST_F(ExtractWalk, TopLevelFullStopFileCannotBeWritten) {
  EXPECT_EQ(extractPackage(conWith({file(".", "x")}), out_),
            failed("can't write " + out_ + native("/.") + "\n"));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}}));
}

TEST_F(ExtractWalk, DoubledTrailingSeparatorIsKept) {
  const std::string typed = out_ + "//";
  EXPECT_EQ(extractPackage(conWith({file("f", "x")}), typed), finished(typed));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/f", "x"}}));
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

// Buffered bytes that the disk refuses used to vanish in the close, unreported; the write must
// reach the file system while its failure can still be asked.
TEST(ExtractWalkDiskFull, WriteRefusedByTheDiskIsReportedNotLostAtClose) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(extractPackage(conWith({file("full", patternBytes(100, 40))}), "/dev"),
            failed("can't write /dev/full\n"));
}

// The zero byte used to pass the name test, and the file system cut the path there.
TEST_F(ExtractWalk, NameAZeroBMustNotOverwriteAnotherEntrysFileA) {
  const auto package = conWith({file("a", "kept"), file("a\0b"s, "overwritten"), file("c", "no")});
  EXPECT_EQ(extractPackage(package, out_), failed("unsafe entry name in package: a\n"));
  EXPECT_EQ(readTree(root_.path()), (Tree{{"out", "<dir>"}, {"out/a", "kept"}}));
}

// Each case follows a control entry that extracts fine (slot 0) and precedes one that must never
// be reached; its own entries start at slot 1.
struct UnsafeCase {
  std::string label;
  std::vector<builder::EntryPlan> entries;
  std::string line;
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
  for (const std::string& name : ownNames) {
    cases.push_back({"own name " + ::testing::PrintToString(name),
                     {file(name, "evil")},
                     "unsafe entry name in package: " + name.substr(0, name.find('\0')) + "\n"});
    cases.push_back({"own directory name " + ::testing::PrintToString(name),
                     {directory(name)},
                     "unsafe entry name in package: " + name.substr(0, name.find('\0')) + "\n"});
  }
  cases.push_back({"ancestor ..",
                   {file("escaped", "evil", 2), directory("..")},
                   "unsafe entry name in package: ..\n"});
  cases.push_back({"ancestors .. twice",
                   {file("escaped", "evil", 3), directory(".."), directory("..", 2)},
                   "unsafe entry name in package: ..\n"});
  cases.push_back({"ancestor leading into the canary",
                   {file("keep", "evil", 2), directory("../canary")},
                   "unsafe entry name in package: ../canary\n"});
  cases.push_back({"ancestor with a zero byte",
                   {file("f", "evil", 2), directory("d\0x"s)},
                   "unsafe entry name in package: d\n"});
  cases.push_back({"own name and ancestor both unsafe",
                   {file("../x", "evil", 2), directory("..")},
                   "unsafe entry name in package: ../x\n"});
  // Overlong forms of "." pass the byte test; strict conversion still refuses them.
  cases.push_back({"own name of overlong full stops",
                   {file("\xC0\xAE\xC0\xAE", "evil")},
                   "ill-formed UTF-8 entry name in package: \xC0\xAE\xC0\xAE\n"});
  cases.push_back({"ancestor of overlong full stops",
                   {file("escaped", "evil", 2), directory("\xC0\xAE\xC0\xAE")},
                   "ill-formed UTF-8 entry name in package: \xC0\xAE\xC0\xAE\n"});
  cases.push_back({"own name with byte FF",
                   {file("f\xFF", "evil")},
                   "ill-formed UTF-8 entry name in package: f\xFF\n"});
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
    EXPECT_EQ(extractPackage(conWith(entries), folder), failed(c.line));
    EXPECT_EQ(readTree(dir.path()), (Tree{{"canary", "<dir>"},
                                          {"canary/keep", "canary"},
                                          {"out", "<dir>"},
                                          {"out/first", "control"}}));
  }
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

using ExtractedTree = std::pair<Extraction, Tree>;

// Extracts into a fresh folder that holds `existing` beneath out already; the lines carry the
// folder's own text as OUT, since it differs from run to run.
ExtractedTree extractInto(const std::vector<builder::EntryPlan>& entries, const Tree& existing,
                          const ExtractOptions& options) {
  TempDir dir;
  const std::string folder = (dir / "out").string();
  for (const auto& [relative, contents] : existing) {
    if (contents == "<dir>") {
      fs::create_directories(dir / "out" / relative);
    } else {
      fs::create_directories(dir / "out");
      writeText(dir / "out" / relative, contents);
    }
  }
  Extraction extraction = extractPackage(conWith(entries), folder, options);
  for (std::string* line : {&extraction.out, &extraction.err}) {
    for (std::size_t at; (at = line->find(folder)) != std::string::npos;) {
      line->replace(at, folder.size(), "OUT");
    }
  }
  return {extraction, readTree(dir.path())};
}

void expectSameAsTableOrder(const ExtractedTree& run, const ExtractedTree& inOrder,
                            const char* how) {
  SCOPED_TRACE(how);
  EXPECT_EQ(run.first, inOrder.first);
  if (!inOrder.first.err.starts_with("can't write")) {
    EXPECT_EQ(run.second, inOrder.second);
    return;
  }
  // A refused write lets entries after the failing one be written already: what the table-order
  // walk made must be there, perhaps holding a later entry's contents at the same path.
  for (const auto& [relative, contents] : inOrder.second) {
    ASSERT_EQ(run.second.count(relative), 1u) << relative;
    EXPECT_EQ(run.second.at(relative) == "<dir>", contents == "<dir>") << relative;
  }
}

// Each package is extracted three times into fresh folders: entry by entry in table order (what
// the user must see), and by the planned writer with one thread and with eight. Tree, lines and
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
    const ExtractedTree inOrder =
        extractInto(c.entries, c.existing, {TextShown::AsStored, 1, true});
    expectSameAsTableOrder(extractInto(c.entries, c.existing, {TextShown::AsStored, 1, false}),
                           inOrder, "one worker");
    expectSameAsTableOrder(extractInto(c.entries, c.existing, {TextShown::AsStored, 8, false}),
                           inOrder, "eight workers");
  }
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
    const ExtractedTree everyEntry =
        extractInto(c.entries, c.existing, {TextShown::AsStored, 1, true});
    const ExtractedTree onceEach =
        extractInto(c.entries, c.existing, {TextShown::AsStored, 8, false});
    EXPECT_EQ(onceEach, everyEntry);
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
    const auto [extraction, tree] =
        extractInto(entries, {{"b", "<dir>"}}, {TextShown::AsStored, workers, false});
    EXPECT_EQ(extraction, failed("can't write OUT" + native("/b") + "\n"));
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

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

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
  const ExtractedTree inOrder = extractInto(entries, {}, {TextShown::AsStored, 1, true});
  ASSERT_EQ(inOrder.first.status, 0);
  // About one open for the output folder, one for each folder it makes, and one for each file and
  // each folder that each writer opens: every one of them in turn.
  for (std::uint64_t n = 1; n <= 80; ++n) {
    SCOPED_TRACE("open number " + std::to_string(n));
    for (const ExtractOptions& options : {ExtractOptions{TextShown::AsStored, 1, true},
                                          ExtractOptions{TextShown::AsStored, 1, false},
                                          ExtractOptions{TextShown::AsStored, 3, false},
                                          ExtractOptions{TextShown::AsStored, 8, false}}) {
      SCOPED_TRACE(std::to_string(options.workers) + " writers" +
                   (options.strictTableOrder ? ", table order" : ""));
      const RefusedOpen refused(n);
      const ExtractedTree run = extractInto(entries, {}, options);
      EXPECT_EQ(run, inOrder);
      // Every run opens the output folder and each of the 24 files at least: a refusal the run
      // never met would prove nothing.
      if (n <= 25) {
        EXPECT_EQ(refused.applied(), 1u);
      }
    }
  }
}

bool plannedInTableOrder(const std::vector<builder::EntryPlan>& entries) {
  const builder::Bytes bytes = builder::buildPackage(conWith(entries));
  const LoadOutcome loaded = acceptImage(ImageBuffer(bytes.begin(), bytes.end()));
  const auto table = readFileTable(loaded.package);
  if (!table) {
    ADD_FAILURE() << "file table not read";
    return false;
  }
  return planExtraction(*table, buildEntriesByIndex(*table), loaded.package, "out").tableOrderOnly;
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
    const ExtractedTree inOrder = extractInto(c.entries, {}, {TextShown::AsStored, 1, true});
    expectSameAsTableOrder(extractInto(c.entries, {}, {TextShown::AsStored, 8, false}), inOrder,
                           "eight workers");
  }
}

}  // namespace
}  // namespace zelk
