// Packages made to hurt: exhausted memory under an address-space limit, looping chains, and every
// way a package might try to place something outside the output folder. All run the built tool.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "builder/package_builder.h"
#include "builder/work_bombs.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::ChainLayout;
using builder::EntryPlan;
using builder::PackagePlan;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::TempDir;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint32_t kMaxBlockCount = 0xFFFFFF;  // the largest 24-bit block count
constexpr const char* kTitleLine = "Title 4D5307E6, 1 entries\n";

constexpr const char* kNoLimitUnderSanitizer =
    "a sanitizer cannot start under an address-space limit";

std::string blockContents() { return builder::patternBytes(builder::kBlock, 41); }

// One file whose single block names itself, so that its chain is the largest block count of
// that block again and again.
void writeLoopingPackage(const fs::path& path, std::uint32_t size) {
  PackagePlan plan = builder::livePackage();
  EntryPlan looping = builder::file("loop.bin", blockContents(), -1, ChainLayout::Linked);
  looping.firstDataBlock = 1;
  looping.blockCount = kMaxBlockCount;
  looping.size = size;
  plan.entries = {looping};
  builder::PackageBuilder layout(plan.header);
  layout.bytes() = builder::buildPackage(plan);
  layout.setNextBlock(1, 1);
  testing::writeBytes(path, layout.bytes());
}

ProcessResult extractUnderLimit(const TempDir& dir) {
  ProcessOptions options;
  options.addressSpaceLimit = kGiB;
  return testing::runTool({(dir / "package").string(), (dir / "out").string()}, options);
}

// Contents go from the package to the file a run at a time, so a file of 4 GiB made of one block
// repeated needs no memory of its own: under a 1 GiB address space the run goes on writing
// until the file-size limit refuses a write, which is reported like a full disk.
TEST(ExhaustedMemory, FileClaimingFourGiBThroughALoopingChainIsStreamedNotBuffered) {
  TempDir dir;
  writeLoopingPackage(dir / "package", 0xFFFFFFFF);
  ProcessOptions options;
  if (!testing::kUnderSanitizer) options.addressSpaceLimit = kGiB;
  options.fileSizeLimit = 64 << 20;
  const ProcessResult result =
      testing::runTool({(dir / "package").string(), (dir / "out").string()}, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "can't write " + (dir / "out" / "loop.bin").string() + "\n");
  EXPECT_EQ(result.out, kTitleLine);
  ASSERT_EQ(fs::file_size(dir / "out" / "loop.bin"), std::uintmax_t{64} << 20);
  std::ifstream written(dir / "out" / "loop.bin", std::ios::binary);
  std::string block(builder::kBlock, '\0');
  written.seekg(std::streamoff{40} << 20);
  written.read(block.data(), static_cast<std::streamsize>(block.size()));
  EXPECT_EQ(block, blockContents());
}

// A package file is read where it lies, so one larger than the address space extracts; the same
// bytes through a pipe must be held in memory whole, and run out of it in order.
TEST(ExhaustedMemory, PackageLargerThanMemoryExtractsFromAFileAndEndsInOrderFromAPipe) {
  if (testing::kUnderSanitizer) GTEST_SKIP() << kNoLimitUnderSanitizer;
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  plan.entries = {builder::file("a.txt", "a\n")};
  testing::writePackage(dir / "package", plan);
  // Sparse: costs no disk, but holding it needs 1.5 GiB in one piece.
  fs::resize_file(dir / "package", kGiB + kGiB / 2);
  const ProcessResult fromFile = extractUnderLimit(dir);
  EXPECT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(testing::readBytes(dir / "out" / "a.txt"), "a\n");

  ProcessOptions options;
  options.addressSpaceLimit = kGiB;
  const ProcessResult fromPipe = testing::runToolFedBy(
      "cat " + (dir / "package").string(), {"/dev/stdin", (dir / "piped").string()}, options);
  EXPECT_EQ(fromPipe.signal, 0);
  EXPECT_EQ(fromPipe.status, 1);
  EXPECT_EQ(fromPipe.err, "out of memory\n");
  EXPECT_EQ(fromPipe.out, "");
  EXPECT_FALSE(fs::exists(dir / "piped"));
}

// The chain is checked block by block to its full count, but only the file's own size is kept, so
// the largest looping chain ends with a short file, also within a small address space.
TEST(LoopingChain, LargestCountWithSmallSizeGivesTheFileItsSize) {
  struct Limit {
    const char* what;
    std::optional<std::uint64_t> addressSpace;
  };
  for (const Limit& limit : {Limit{"no limit", std::nullopt}, Limit{"1 GiB", kGiB}}) {
    SCOPED_TRACE(limit.what);
    if (limit.addressSpace && testing::kUnderSanitizer) continue;
    TempDir dir;
    writeLoopingPackage(dir / "package", 100);
    ProcessOptions options;
    options.addressSpaceLimit = limit.addressSpace;
    const ProcessResult result =
        testing::runTool({(dir / "package").string(), (dir / "out").string()}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              std::string(kTitleLine) + "Extracted to " + (dir / "out").string() + "\n");
    const auto tree = testing::readTree(dir / "out");
    ASSERT_EQ(tree.count("loop.bin"), 1u);
    EXPECT_EQ(tree.at("loop.bin"), blockContents().substr(0, 100));
  }
}

// Escape attempts. Each runs in a fresh folder holding the package, a canary folder and a canary
// file beside the output folder `out`; the tool runs in that folder with relative arguments.
struct EscapeCase {
  std::string what;
  std::vector<EntryPlan> entries;
  std::string err;  // the whole of standard error
  int status = 1;
  std::map<std::string, std::string> existing;  // made in the folder before the run
  std::map<std::string, std::string> expected;  // must be there afterwards ("<dir>" or bytes)
  bool plantsLinks = false;  // `existing` holds links, which must still be there afterwards
};

std::string unsafeLine(const std::string& name) {
  return "unsafe entry name in package: " + name.substr(0, name.find('\0')) + "\n";
}

std::string pathOf(const std::vector<std::string>& names) {
  std::string path = "out";
  for (const std::string& name : names) path += "/" + name;
  return path;
}

// Everything in the folder except beneath the output folder.
std::map<std::string, std::string> outsideOutput(const fs::path& root) {
  std::map<std::string, std::string> tree = testing::readTree(root);
  std::erase_if(
      tree, [](const auto& item) { return item.first == "out" || item.first.starts_with("out/"); });
  return tree;
}

bool holdsSymlink(const fs::path& root) {
  return std::ranges::any_of(fs::recursive_directory_iterator(root),
                             [](const fs::directory_entry& item) { return item.is_symlink(); });
}

// Contents "<dir>" make a folder, "-> target" a symbolic link to target, anything else a file.
void make(const fs::path& root, const std::map<std::string, std::string>& items) {
  for (const auto& [relative, contents] : items) {
    if (contents.starts_with("-> ")) {
      fs::create_directories((root / relative).parent_path());
      fs::create_symlink(contents.substr(3), root / relative);
    } else if (contents == "<dir>") {
      fs::create_directories(root / relative);
    } else {
      fs::create_directories((root / relative).parent_path());
      std::ofstream(root / relative, std::ios::binary) << contents;
    }
  }
}

void runEscapeCase(const EscapeCase& row) {
  SCOPED_TRACE(row.what);
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  plan.entries = row.entries;
  testing::writePackage(dir / "package", plan);
  make(dir.path(),
       {{"canary", "<dir>"}, {"canary/keep.txt", "keep\n"}, {"canary.txt", "beside\n"}});
  make(dir.path(), row.existing);
  const auto before = outsideOutput(dir.path());

  ProcessOptions options;
  options.workingDirectory = dir.path();
  const ProcessResult result = testing::runTool({"package", "out"}, options);

  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.err, row.err);
  const std::string title = "Title 4D5307E6, " + std::to_string(row.entries.size()) + " entries\n";
  EXPECT_EQ(result.out, row.status == 0 ? title + "Extracted to out\n" : title);
  EXPECT_EQ(outsideOutput(dir.path()), before);
  if (!row.plantsLinks) {
    EXPECT_FALSE(holdsSymlink(dir.path()));
  }
  const auto after = testing::readTree(dir.path());
  for (const auto& [relative, contents] : row.expected) {
    EXPECT_TRUE(after.count(relative) == 1 && after.at(relative) == contents) << relative;
  }
  if (row.expected.empty() && row.existing.empty()) {
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

using Tree = std::map<std::string, std::string>;

// The run stops with `err` and status 1; `kept` must still be there afterwards.
EscapeCase refused(std::string what, std::vector<EntryPlan> entries, std::string err,
                   Tree existing = {}, Tree kept = {}) {
  return {std::move(what),     std::move(entries), std::move(err), 1,
          std::move(existing), std::move(kept)};
}

EscapeCase extracted(std::string what, std::vector<EntryPlan> entries, Tree expected) {
  return {std::move(what), std::move(entries), "", 0, {}, std::move(expected)};
}

// Each unsafe name as the entry's own name, its parent's and its grandparent's: the run stops at
// that entry with the name, before anything is created.
TEST(EscapeAttempt, UnsafeNamesAnywhereInThePathCreateNothing) {
  const std::vector<std::string> unsafeNames = {"..",
                                                "...",
                                                "a..b",
                                                "x..",
                                                "/",
                                                "a/b",
                                                "\\",
                                                "a\\b",
                                                "C:x",
                                                "z:",
                                                std::string("a\0b", 3),
                                                std::string("\0", 1)};
  for (const std::string& name : unsafeNames) {
    runEscapeCase(refused("own name " + name, {builder::file(name, "escape\n")}, unsafeLine(name)));
    runEscapeCase(refused("parent " + name,
                          {builder::file("f", "escape\n", 1), builder::directory(name)},
                          unsafeLine(name)));
    runEscapeCase(refused(
        "grandparent " + name,
        {builder::file("f", "escape\n", 1), builder::directory("mid", 2), builder::directory(name)},
        unsafeLine(name)));
  }
}

// The positive control: the same shapes with names that only look unsafe extract in full.
TEST(EscapeAttempt, SafeLookalikeNamesExtract) {
  for (const char* lookalike : {"a.b", ".a", "a.", "1:x", "ab:c"}) {
    const std::string name = lookalike;
    runEscapeCase(
        extracted("own name " + name, {builder::file(name, "ok\n")}, {{"out/" + name, "ok\n"}}));
    runEscapeCase(extracted(
        "grandparent " + name,
        {builder::file("f", "ok\n", 1), builder::directory("mid", 2), builder::directory(name)},
        {{"out/" + name + "/mid/f", "ok\n"}}));
  }
  runEscapeCase(extracted("a single full stop is the output folder itself",
                          {builder::directory("."), builder::file("f", "ok\n", 0)},
                          {{"out/f", "ok\n"}}));
}

TEST(EscapeAttempt, OwnNameIsReportedBeforeAnUnsafeAncestor) {
  runEscapeCase(refused("both unsafe",
                        {builder::file("..", "escape\n", 1), builder::directory("/")},
                        unsafeLine("..")));
}

// 65 components at most: cycles and deep chains stop at 64 ancestors, and an unsafe name beyond
// them is neither used nor tested for the entry that does not reach it.
TEST(EscapeAttempt, CyclesAndDeepChainsStayBeneathTheOutputFolder) {
  const std::vector<std::string> selfCycle(65, "a");
  runEscapeCase(extracted("directory that is its own parent", {builder::directory("a", 0)},
                          {{pathOf(selfCycle), "<dir>"}}));

  std::vector<std::string> pairCycle;  // outermost first: the 64th ancestor is b
  for (int i = 64; i >= 1; --i) pairCycle.push_back(i % 2 == 1 ? "a" : "b");
  pairCycle.push_back("f");
  runEscapeCase(extracted(
      "two directories naming each other",
      {builder::directory("a", 1), builder::directory("b", 0), builder::file("f", "looped\n", 0)},
      {{pathOf(pairCycle), "looped\n"}}));

  std::vector<EntryPlan> deep;
  deep.reserve(67);
  for (int level = 0; level < 66; ++level) {
    deep.push_back(
        builder::directory("d" + std::to_string(level), static_cast<std::int16_t>(level - 1)));
  }
  deep.push_back(builder::file("f", "deep\n", 65));
  std::vector<std::string> nearest;
  for (int level = 2; level < 66; ++level) nearest.push_back("d" + std::to_string(level));
  nearest.push_back("f");
  runEscapeCase(extracted("66 ancestors: the outermost two are left out", deep,
                          {{pathOf(nearest), "deep\n"}}));

  // Slot 0 is the file; slots 1 to 64 its ancestors; slot 65, the 65th ancestor, is "..".
  // The file is written; the walk then stops at slot 1, whose 64th ancestor is that name.
  std::vector<EntryPlan> beyond = {builder::file("f", "reached\n", 1)};
  for (int level = 1; level <= 64; ++level) {
    beyond.push_back(
        builder::directory("d" + std::to_string(level), static_cast<std::int16_t>(level + 1)));
  }
  beyond.push_back(builder::directory(".."));
  std::vector<std::string> taken;
  for (int level = 64; level >= 1; --level) taken.push_back("d" + std::to_string(level));
  taken.push_back("f");
  runEscapeCase(refused("unsafe 65th ancestor", beyond, unsafeLine(".."), {},
                        {{pathOf(taken), "reached\n"}}));
}

// What stands in the output folder already keeps its kind and contents.
TEST(EscapeAttempt, ExistingFileOrFolderOfTheOtherKindIsNotReplaced) {
  runEscapeCase(refused("file where the package wants a folder",
                        {builder::directory("d"), builder::file("f", "new\n", 0)},
                        "can't write out/d/f\n", {{"out/d", "old\n"}}, {{"out/d", "old\n"}}));
  const Tree folder = {{"out/f", "<dir>"}, {"out/f/inner", "old\n"}};
  runEscapeCase(refused("folder where the package wants a file", {builder::file("f", "new\n")},
                        "can't write out/f\n", folder, folder));
  runEscapeCase(refused("file of the package where a later entry wants a folder",
                        {builder::file("d", "first\n"), builder::file("f", "second\n", 0)},
                        "can't write out/d/f\n", {}, {{"out/d", "first\n"}}));
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

EscapeCase withPlantedLinks(EscapeCase row) {
  row.plantsLinks = true;
  return row;
}

// Links that stand in the output folder before the run, each leading to the canaries beside it.
// None is ever followed: a file on the way or at the end of one cannot be written, a directory
// entry at one passes like a directory entry at a file, and the canaries stay as they were.
TEST(PlantedLink, NoLinkBeneathTheOutputFolderIsFollowed) {
  const std::vector<EscapeCase> rows = {
      {"link at a directory entry's path",
       {builder::directory("saves")},
       "",
       0,
       {{"out/saves", "-> ../canary"}},
       {}},
      refused("link at a file's folder",
              {builder::directory("saves"), builder::file("keep.txt", "escape\n", 0)},
              "can't write out/saves/keep.txt\n", {{"out/saves", "-> ../canary"}},
              {{"out/saves", "-> ../canary"}}),
      refused(
          "link deeper down, the file's folder given by its parent only",
          {builder::file("x", "escape\n", 2), builder::directory("a"), builder::directory("b", 1)},
          "can't write out/a/b/x\n", {{"out/a/b", "-> ../../canary"}},
          {{"out/a/b", "-> ../../canary"}}),
      refused("link at a file's own path, to a file outside",
              {builder::file("top.txt", "escape\n")}, "can't write out/top.txt\n",
              {{"out/top.txt", "-> ../canary.txt"}}, {{"out/top.txt", "-> ../canary.txt"}}),
      refused("dangling link at a file's own path", {builder::file("new.txt", "escape\n")},
              "can't write out/new.txt\n", {{"out/new.txt", "-> ../created.txt"}}),
      refused("dangling link at a folder's path",
              {builder::directory("d"), builder::file("f", "escape\n", 0)}, "can't write out/d/f\n",
              {{"out/d", "-> ../created"}}),
  };
  for (EscapeCase row : rows) {
    // The link itself stays what it was, so it counts as an item that is kept.
    for (const auto& [relative, target] : row.existing) row.expected.erase(relative);
    runEscapeCase(withPlantedLinks(row));
  }
}

// The output folder is the user's own path: a link there is followed, as for any path typed.
TEST(PlantedLink, OutputFolderGivenAsALinkIsFollowed) {
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  plan.entries = {builder::directory("d"), builder::file("f", "in\n", 0)};
  testing::writePackage(dir / "package", plan);
  fs::create_directory(dir / "real");
  fs::create_directory_symlink("real", dir / "out");
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const ProcessResult result = testing::runTool({"package", "out"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testing::readTree(dir / "real"), (Tree{{"d", "<dir>"}, {"d/f", "in\n"}}));
}

// Someone swaps a link to the canary folder in for a folder of the output tree, again and again,
// while files go into it and into its neighbour by turns. Whatever the run then reports, nothing
// reaches the canary.
TEST(PlantedLink, LinkSwappedInDuringTheRunIsNeverFollowed) {
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  plan.entries = {builder::directory("d"), builder::directory("e")};
  for (int i = 0; i < 2000; ++i) {
    plan.entries.push_back(
        builder::file("f" + std::to_string(i), "escape\n", static_cast<std::int16_t>(i % 2)));
  }
  testing::writePackage(dir / "package", plan);
  make(dir.path(), {{"canary", "<dir>"}, {"canary/keep.txt", "keep\n"}});

  std::atomic<bool> running = true;
  std::thread swapper([&] {
    const fs::path folder = dir / "out" / "d";
    const fs::path aside = dir / "out" / "d.aside";
    std::error_code ignored;
    while (running) {
      fs::rename(folder, aside, ignored);
      fs::create_directory_symlink("../canary", folder, ignored);
      fs::remove(folder, ignored);
      fs::rename(aside, folder, ignored);
    }
  });
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const ProcessResult result = testing::runTool({"package", "out"}, options);
  running = false;
  swapper.join();
  EXPECT_EQ(result.signal, 0);
  EXPECT_TRUE(result.status == 0 || result.err.starts_with("can't write out/d/")) << result.err;
  EXPECT_EQ(testing::readTree(dir / "canary"), (Tree{{"keep.txt", "keep\n"}}));
}

// Packages that are not regular files: a pipe and standard input are read to their end, a folder
// cannot be opened, an empty device is too small.
TEST(NonRegularPackage, PipesAndStandardInputExtractFoldersDoNotOpen) {
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  plan.entries = {builder::file("a.txt", builder::patternBytes(3 << 20, 5))};
  const builder::Bytes bytes = builder::buildPackage(plan);
  ProcessOptions options;
  options.workingDirectory = dir.path();
  options.standardInput = std::string(bytes.begin(), bytes.end());

  const ProcessResult piped = testing::runTool({"/dev/stdin", "out"}, options);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "Title 4D5307E6, 1 entries\nExtracted to out\n");
  EXPECT_EQ(testing::readTree(dir / "out"), (Tree{{"a.txt", builder::patternBytes(3 << 20, 5)}}));

  options.standardInput.reset();
  const ProcessResult folder = testing::runTool({".", "out2"}, options);
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "can't open .\n");
  EXPECT_EQ(folder.out, "");
  const ProcessResult empty = testing::runTool({"/dev/null", "out2"}, options);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "/dev/null: file too small\n");
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// A table of one block whose chain names that block 65,535 times lists its 64 entries 4,194,240
// times. Only each path's last write survives one by one, so each is written once: the run takes
// seconds, and the entry list costs little per repeated entry, also under a small address space.
TEST(RepeatedTable, SameEntriesListedFourMillionTimesAreWrittenOnce) {
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  plan.entries.push_back(builder::directory("d"));
  Tree expected = {{"d", "<dir>"}};
  for (int i = 1; i < 64; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string contents =
        builder::patternBytes(static_cast<std::size_t>(i) * 100, static_cast<std::uint32_t>(i));
    plan.entries.push_back(builder::file(name, contents, i % 2 == 0 ? 0 : -1));
    expected[(i % 2 == 0 ? "d/" : "") + name] = contents;
  }
  plan.tableBlocks = 1;
  plan.fileTableBlockCount = 0xFFFF;
  builder::PackageBuilder layout(plan.header);
  layout.bytes() = builder::buildPackage(plan);
  layout.setNextBlock(plan.tableFirstBlock, plan.tableFirstBlock);
  testing::writeBytes(dir / "package", layout.bytes());
  ASSERT_LT(fs::file_size(dir / "package"), std::uintmax_t{1} << 20);

  ProcessOptions options;
  if (!testing::kUnderSanitizer) options.addressSpaceLimit = std::uint64_t{512} << 20;
  const ProcessResult result =
      testing::runTool({(dir / "package").string(), (dir / "out").string()}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Title 4D5307E6, 4194240 entries\nExtracted to " + (dir / "out").string() + "\n");
  EXPECT_EQ(testing::readTree(dir / "out"), expected);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// A package of many MiB with an entry of the package's own name, first or last in the table.
PackagePlan packageNaming(const std::string& name, bool first) {
  PackagePlan plan = builder::conPackage();
  plan.entries = {builder::file("a.bin", builder::patternBytes(std::size_t{9} << 20, 1)),
                  builder::file("b.bin", builder::patternBytes(std::size_t{12} << 20, 2), -1,
                                ChainLayout::Linked)};
  const EntryPlan own = builder::file(name, builder::patternBytes(std::size_t{3} << 20, 3));
  plan.entries.insert(first ? plan.entries.begin() : plan.entries.end(), own);
  return plan;
}

// Extracting a package into its own folder, or into a folder where an output path is a hard link
// to it, must leave the tree that extracting a copy of it leaves, and the package's bytes under
// any other name as they were: an output path that is the package is replaced, never written
// through, so the package is read whole.
TEST(PackageAtAnOutputPath, IsReplacedAndTheTreeIsThatOfACopy) {
  struct Case {
    const char* what;
    bool entryFirst;
    bool hardLink;  // the package lies outside, a hard link to it at the output path
  };
  for (const Case& c : {Case{"entry named as the package, first", true, false},
                        Case{"entry named as the package, last", false, false},
                        Case{"a hard link to the package at an output path", false, true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const PackagePlan plan = packageNaming("pkg.con", c.entryFirst);
    const builder::Bytes bytes = builder::buildPackage(plan);
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "copy-out");
    const fs::path package = c.hardLink ? dir / "pkg.con" : dir / "out" / "pkg.con";
    testing::writeBytes(package, bytes);
    testing::writeBytes(dir / "copy-out" / "pkg.con", bytes);
    if (c.hardLink) fs::create_hard_link(package, dir / "out" / "pkg.con");
    const std::string packageBefore = testing::readBytes(package);

    testing::writeBytes(dir / "copy.con", bytes);
    const ProcessResult fromCopy =
        testing::runTool({(dir / "copy.con").string(), (dir / "copy-out").string()});
    ASSERT_EQ(fromCopy.status, 0) << fromCopy.err;

    const ProcessResult result = testing::runTool({package.string(), (dir / "out").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::readTree(dir / "out"), testing::readTree(dir / "copy-out"));
    if (c.hardLink) {
      EXPECT_EQ(testing::readBytes(package), packageBefore);
    }
  }
}

enum class Planted { Fifo, Device, Socket, HardLinkOutside, OneLinkFile };

// Makes the object at `at`; the reason when this machine cannot make it.
std::optional<std::string> plant(Planted kind, const fs::path& at, const fs::path& outside) {
  switch (kind) {
    case Planted::Fifo:
      if (mkfifo(at.c_str(), 0666) != 0) return "mkfifo failed";
      return std::nullopt;
    case Planted::Device:  // the null device's numbers: harmless if something is written to it
      if (mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        return std::string("mknod failed (it needs root): ") + std::strerror(errno);
      }
      return std::nullopt;
    case Planted::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = at.string();
      if (path.size() >= sizeof address.sun_path) return "socket path too long";
      std::copy(path.begin(), path.end(), address.sun_path);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      const bool bound =
          fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      if (fd >= 0) close(fd);
      if (!bound) return "socket could not be bound";
      return std::nullopt;
    }
    case Planted::HardLinkOutside:
      fs::create_hard_link(outside, at);
      return std::nullopt;
    case Planted::OneLinkFile:
      std::ofstream(at, std::ios::binary) << "an old file, longer than the new contents\n";
      fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      return std::nullopt;
  }
  return "unknown kind";
}

struct PlantedRow {
  const char* name;  // of the test case
  Planted kind;
  bool written;        // the entry is written (status 0) rather than refused
  const char* leftAt;  // what readTree then shows at the path
};

class PlantedObject : public ::testing::TestWithParam<PlantedRow> {};

std::string plantedName(const ::testing::TestParamInfo<PlantedRow>& row) { return row.param.name; }
void PrintTo(const PlantedRow& row, std::ostream* os) { *os << row.name; }

// Whatever stands at a file's output path: only a regular file is written, and never through a
// hard link. A FIFO used to block the run for ever, a device was written into, and a hard link
// carried the entry's contents into the file outside. The file outside, the canary, must stay.
TEST_P(PlantedObject, OnlyRegularFilesAreWrittenAndNeverThroughAHardLink) {
  const PlantedRow& row = GetParam();
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  plan.entries = {builder::file("f.txt", "new\n"), builder::file("after.txt", "after\n")};
  testing::writePackage(dir / "package", plan);
  make(dir.path(), {{"canary.txt", "outside\n"}, {"out", "<dir>"}});
  if (const auto reason = plant(row.kind, dir / "out" / "f.txt", dir / "canary.txt")) {
    GTEST_SKIP() << *reason;
  }
  const fs::perms modeBefore = fs::status(dir / "out" / "f.txt").permissions();

  ProcessOptions options;
  options.workingDirectory = dir.path();
  const ProcessResult result = testing::runTool({"package", "out"}, options);

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, row.written ? 0 : 1);
  EXPECT_EQ(result.err, row.written ? "" : "can't write out/f.txt\n");
  EXPECT_EQ(result.out, row.written ? "Title 4D5307E6, 2 entries\nExtracted to out\n"
                                    : "Title 4D5307E6, 2 entries\n");
  EXPECT_EQ(testing::readBytes(dir / "canary.txt"), "outside\n");
  EXPECT_EQ(fs::hard_link_count(dir / "canary.txt"), 1u);
  Tree expected = {{"f.txt", row.leftAt}};
  if (row.written) expected["after.txt"] = "after\n";
  EXPECT_EQ(testing::readTree(dir / "out"), expected);
  if (row.kind == Planted::OneLinkFile) {
    EXPECT_EQ(fs::status(dir / "out" / "f.txt").permissions(), modeBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtAFilesPath, PlantedObject,
    ::testing::Values(PlantedRow{"Fifo", Planted::Fifo, false, "<fifo>"},
                      PlantedRow{"DeviceNode1_3", Planted::Device, false, "<device>"},
                      PlantedRow{"Socket", Planted::Socket, false, "<socket>"},
                      PlantedRow{"HardLinkToAFileOutside", Planted::HardLinkOutside, true, "new\n"},
                      PlantedRow{"FileWithOneLinkKeepsItsMode", Planted::OneLinkFile, true,
                                 "new\n"}),
    plantedName);

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// Under a limit of 20 descriptors, writers on every processor used to run out of them in some
// runs and report "can't write" at varying paths; now those that run out give their handles back
// and leave their files to the others, so every run gives what one writer gives.
TEST(OpenFileLimit, ManyFoldersUnderALowLimitExtractWholeEveryTime) {
  if (testing::kChecksNeedDescriptors) GTEST_SKIP() << testing::kChecksNeedDescriptorsReason;
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  Tree expected;
  for (int folder = 0; folder < 40; ++folder) {
    const std::string name = "d" + std::to_string(folder);
    plan.entries.push_back(builder::directory(name));
    expected[name] = "<dir>";
  }
  for (int i = 0; i < 400; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string contents =
        builder::patternBytes(100 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(i));
    plan.entries.push_back(builder::file(name, contents, static_cast<std::int16_t>(i % 40)));
    expected["d" + std::to_string(i % 40) + "/" + name] = contents;
  }
  testing::writePackage(dir / "package", plan);
  ProcessOptions options;
  options.workingDirectory = dir.path();
  options.openFileLimit = 20;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string folder = "out" + std::to_string(run);
    const ProcessResult result = testing::runTool({"package", folder}, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Title 4D5307E6, 440 entries\nExtracted to " + folder + "\n");
    EXPECT_TRUE(testing::readTree(dir / folder) == expected) << "the tree differs";
  }
}

// Under `ulimit -n 7` writers on every processor used to take descriptors from each other over
// sixty folders of four folders of three files: each that ran out gave its own back and left its
// file to the others, having made its folder already, and the one left failed at the first file,
// as one writer does. So 0 to 3 empty folders of later entries stayed, varying from run to run.
// Now a run starts no more writers than it has descriptors for: under any limit each run leaves
// one writer's line, status and tree.
TEST(OpenFileLimit, AnyLimitGivesWhatOneWriterGivesEveryTime) {
  if (testing::kChecksNeedDescriptors) GTEST_SKIP() << testing::kChecksNeedDescriptorsReason;
  if (!fs::exists("/usr/bin/taskset")) GTEST_SKIP() << "no taskset to run one writer with";
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  for (int d = 0; d < 60; ++d) {
    const auto folder = static_cast<std::int16_t>(plan.entries.size());
    plan.entries.push_back(builder::directory("d" + std::to_string(d)));
    for (int s = 0; s < 4; ++s) {
      const auto subfolder = static_cast<std::int16_t>(plan.entries.size());
      plan.entries.push_back(builder::directory("s" + std::to_string(s), folder));
      for (int f = 0; f < 3; ++f) {
        plan.entries.push_back(
            builder::file("f" + std::to_string(f), std::to_string(f), subfolder));
      }
    }
  }
  testing::writePackage(dir / "package", plan);
  ProcessOptions options;
  options.workingDirectory = dir.path();
  for (const std::uint64_t limit : {5u, 6u, 7u, 8u, 9u, 10u, 12u, 16u}) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
    options.openFileLimit = limit;
    const std::string one = "one" + std::to_string(limit);
    const ProcessResult oneWriter = testing::runProcess(
        "/usr/bin/taskset", {"-c", "0", testing::toolPath(), "package", one}, options);
    const Tree expected = testing::readTree(dir / one);
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const std::string all = "all" + std::to_string(limit) + "-" + std::to_string(run);
      const ProcessResult result = testing::runTool({"package", all}, options);
      EXPECT_EQ(result.status, oneWriter.status);
      std::string line = oneWriter.err;
      if (const std::size_t at = line.find(one); at != std::string::npos) {
        line.replace(at, one.size(), all);
      }
      EXPECT_EQ(result.err, line);
      EXPECT_EQ(testing::readTree(dir / all), expected);
    }
  }
}

// Packages of a few kilobytes that list millions of entries or name millions of blocks: each
// gives the tree of its regular layout, within 512 MiB. (Their time is the benchmark's to tell.)
// A looping table of names equal but for case, written in table order, used to write every
// entry it lists.
TEST(WorkBomb, GivesTheTreeOfItsRegularLayout) {
  struct Bomb {
    builder::WorkBomb bomb;
    std::uintmax_t mostBytes;  // on disk
    std::size_t leastPaths;    // in its tree
  };
  const std::vector<Bomb> bombs = {
      {builder::WorkBomb::LoopingFiles, 300'000, 63},
      {builder::WorkBomb::LoopingTable, 300'000, 63},
      {builder::WorkBomb::SelfNamingTable, 300'000, 63},
      {builder::WorkBomb::DeepFolders, 300'000, 63},
      {builder::WorkBomb::CaseFoldedTable, 300'000, 2},
      {builder::WorkBomb::CaseFoldedPairs, 1'000'000, 8192},
  };
  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(std::string(builder::workBombName(bomb.bomb)));
    TempDir dir;
    testing::writeBytes(dir / "bomb", builder::buildWorkBomb(bomb.bomb));
    testing::writePackage(dir / "regular", builder::regularLayoutOf(bomb.bomb));
    EXPECT_LT(fs::file_size(dir / "bomb"), bomb.mostBytes);

    ProcessOptions options;
    if (!testing::kUnderSanitizer) options.addressSpaceLimit = std::uint64_t{512} << 20;
    const ProcessResult bombRun =
        testing::runTool({(dir / "bomb").string(), (dir / "bomb-out").string()}, options);
    const ProcessResult regularRun =
        testing::runTool({(dir / "regular").string(), (dir / "regular-out").string()});
    EXPECT_EQ(bombRun.status, 0) << bombRun.err;
    EXPECT_EQ(bombRun.err, "");
    ASSERT_EQ(regularRun.status, 0) << regularRun.err;
    const Tree regular = testing::readTree(dir / "regular-out");
    EXPECT_GE(regular.size(), bomb.leastPaths);
    EXPECT_EQ(testing::readTree(dir / "bomb-out"), regular);
  }
}

}  // namespace
}  // namespace zelk
