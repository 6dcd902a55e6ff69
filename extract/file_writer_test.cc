// The per-file writer, through the walk: a file's contents cut to its size, its chain followed
// across the hash tables whatever the layout, written in several gather writes, every byte and
// file counted once, and a write the disk refuses reported.
#include "extract/file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/walk_test_support.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::ChainLayout;
using builder::directory;
using builder::file;
using builder::patternBytes;
using testing::conWith;
using testing::extractPackage;
using testing::failed;
using testing::finished;
using testing::readTree;
using testing::TempDir;
using testing::Tree;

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
      EXPECT_EQ(extractPackage(conWith({entry}), folder), finished());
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
    EXPECT_EQ(extractPackage(package, folder), finished());
    EXPECT_EQ(readTree(dir.path()), (Tree{{"out", "<dir>"},
                                          {"out/d", "<dir>"},
                                          {"out/d/linked", linked},
                                          {"out/d/contiguous", contiguous},
                                          {"out/scattered", scattered}}));
  }
}

// A scattered chain is one piece per block: thousands of them take several gather writes, and the
// pieces must reach the file in chain order, cut inside the last block.
TEST(ExtractWalkLayouts, ScatteredFileOfMoreBlocksThanOneGatherWriteTakes) {
  const std::string contents = patternBytes(3000 * 4096 - 1234, 21);
  TempDir dir;
  const std::string folder = (dir / "out").string();
  EXPECT_EQ(extractPackage(conWith({file("many", contents, -1, ChainLayout::Scattered)}), folder),
            finished());
  EXPECT_EQ(readTree(dir.path()), (Tree{{"out", "<dir>"}, {"out/many", contents}}));
}

// The counts a progress line shows and the result reports: every byte and file written is
// counted once, and what was written is what the plan said there was to write (each path once
// when files are written in parallel). A large file is written in several counted writes, a
// scattered one in several gather writes.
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
    unsigned workers;
    testing::Walk walk;
    std::uint64_t files;
    std::uint64_t twiceAgain;  // bytes of "first", written and then written over
  };
  const std::vector<Mode> modes = {
      {"in parallel", 4, &extractEntries, 5, 0},
      {"one thread", 1, &extractEntries, 5, 0},
      // Entry by entry, the path written twice counts twice, in what was to write as well.
      {"strictly in table order", 1, &extractEntriesInTableOrder, 6, 5},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    TempDir dir;
    const std::string folder = (dir / "out").string();
    WriteProgress progress;
    const ExtractResult result = testing::extractResult(
        package, folder, {.workers = mode.workers, .progress = &progress}, mode.walk);
    EXPECT_EQ(result.status, ExtractStatus::Extracted);
    const WriteFigures figures = progress.figures();
    EXPECT_TRUE(figures.planned);
    EXPECT_EQ(figures.filesWritten, mode.files);
    EXPECT_EQ(figures.filesToWrite, mode.files);
    std::uint64_t onDisk = 0;
    for (const auto& [path, contents] : readTree(folder)) {
      if (contents != "<dir>") onDisk += contents.size();
    }
    EXPECT_EQ(figures.bytesWritten, onDisk + mode.twiceAgain);
    EXPECT_EQ(figures.bytesToWrite, onDisk + mode.twiceAgain);
    EXPECT_EQ(readTree(folder).at("d/large"), large);
    // The result counts the same whether or not a progress line looks on.
    EXPECT_EQ(result.written, (WriteCounts{mode.files, onDisk + mode.twiceAgain}));
    TempDir unwatched;
    EXPECT_EQ(testing::extractResult(package, (unwatched / "out").string(),
                                     {.workers = mode.workers}, mode.walk)
                  .written,
              result.written);
  }
}

// Buffered bytes that the disk refuses used to vanish in the close, unreported; the write must
// reach the file system while its failure can still be asked.
TEST(ExtractWalkDiskFull, WriteRefusedByTheDiskIsReportedNotLostAtClose) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(extractPackage(conWith({file("full", patternBytes(100, 40))}), "/dev"),
            failed(FailureKind::CannotWrite, 0, "/dev/full"));
}

}  // namespace
}  // namespace zelk
