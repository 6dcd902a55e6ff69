// Extraction with every block checked (--verify) over packages from the builder, damaged in each
// way the hashes catch, with both walks: the package refused before anything is written, or the
// file that fails not created and what stood at its path left as it was; and the bytes written
// are the bytes checked, whatever happens to the package during the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/block_check.h"
#include "extract/extract_walk.h"
#include "extract/file_pieces.h"
#include "extract/walk_test_support.h"
#include "platform/injected_faults.h"
#include "stfs/layout.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::Bytes;
using builder::ChainLayout;
using testing::Tree;

constexpr std::size_t kBlocks = 4096;

// Two levels of tables, two copies each: files across three groups, of every layout, and one
// in a folder.
builder::PackagePlan plan(const std::string& magic = "LIVE") {
  builder::PackagePlan package = magic == "CON " ? builder::conPackage() : builder::livePackage();
  package.header.blockSeparation = 2;
  package.entries = {
      builder::file("a", builder::patternBytes(100 * kBlocks, 4)),
      builder::file("b", builder::patternBytes(150 * kBlocks - 7, 5), -1, ChainLayout::Linked),
      builder::directory("d"),
      builder::file("c", builder::patternBytes(120 * kBlocks, 6), 2, ChainLayout::Scattered),
      builder::file("e", "")};
  return package;
}

struct Layout {
  Bytes bytes;
  builder::PackageBuilder builder;
};

// The package laid out and finished, the builder kept for where its blocks lie.
Layout built(const builder::PackagePlan& package,
             const std::function<void(builder::PackageBuilder&)>& before = {}) {
  builder::PackageBuilder layout(package.header);
  builder::layOutPackage(layout, package);
  if (before) before(layout);
  layout.finish();
  Bytes bytes = layout.bytes();
  return {std::move(bytes), std::move(layout)};
}

// A tree as a failure shows it: each file's size and a digest of its bytes.
Tree shown(const Tree& tree) {
  Tree shortened;
  for (const auto& [path, contents] : tree) {
    shortened[path] = contents == "<dir>" ? contents
                                          : std::to_string(contents.size()) + " bytes, " +
                                                std::to_string(std::hash<std::string>()(contents));
  }
  return shortened;
}

struct CheckedRun {
  std::string refusal;  // what the package's own checks found; empty when they passed
  testing::Extraction extraction;
  Tree tree;
};

// The package from a file on disk, as the tool reads it, into a folder holding `existing`.
CheckedRun extractChecked(const Bytes& bytes, testing::Walk walk, unsigned workers,
                          bool check = true, const Tree& existing = {},
                          OldFiles oldFiles = OldFiles::Replace) {
  testing::TempDir dir;
  const fs::path packagePath = dir / "package";
  testing::writeBytes(packagePath, bytes);
  for (const auto& [relative, contents] : existing) {
    fs::create_directories((dir / "out" / relative).parent_path());
    testing::writeText(dir / "out" / relative, contents);
  }
  CheckedRun run;
  const LoadOutcome loaded = loadPackage(packagePath);
  const std::optional<EntryList> entries = readFileTable(*loaded.package);
  if (!entries) {
    ADD_FAILURE() << "file table not read";
    return run;
  }
  const BlockCheck checked(*loaded.package);
  if (!checked.passed()) {
    run.refusal = checked.head().headerHashGood ? "" : "header hash; ";
    if (!checked.head().topHashGood) run.refusal += "top hash; ";
    if (checked.head().signature == SignatureState::Bad) run.refusal += "signature; ";
    return run;
  }
  const std::string folder = (dir / "out").string();
  ExtractOptions options{
      .workers = workers, .check = check ? &checked : nullptr, .oldFiles = oldFiles};
  const ExtractResult result =
      walk(*entries, buildEntriesByIndex(*entries), *loaded.package, folder, options);
  run.extraction = {result.status, result.failure};
  if (fs::exists(dir / "out")) run.tree = shown(testing::readTree(dir / "out"));
  return run;
}

Tree contentsOf(const builder::PackagePlan& package) {
  Tree tree;
  for (const builder::EntryPlan& entry : package.entries) {
    const std::string path =
        entry.parentIndex >= 0
            ? package.entries[static_cast<std::size_t>(entry.parentIndex)].name + "/" + entry.name
            : entry.name;
    tree[path] = entry.isDirectory ? "<dir>" : entry.contents;
  }
  return shown(tree);
}

void flip(Bytes& bytes, std::uint64_t at) { bytes.at(at) ^= 0x5A; }

// The data block of `nth` block in the chain of the file in `slot`, as laid out.
std::uint64_t blockOf(const Layout& layout, std::size_t slot, std::uint32_t nth) {
  const LoadOutcome loaded =
      loadPackageFromMemory(platform::PageBuffer(layout.bytes.begin(), layout.bytes.end()));
  const std::optional<EntryList> entries = readFileTable(*loaded.package);
  for (const FileEntry& entry : *entries) {
    if (static_cast<std::size_t>(entry.index) != slot) continue;
    std::uint32_t block = entry.startBlock;
    for (std::uint32_t i = 0; i < nth; ++i) {
      block = entry.contiguous ? block + 1 : loaded.package->nextBlockOf(block).value_or(0);
    }
    return loaded.package->blockOffset(block);
  }
  ADD_FAILURE() << "no slot " << slot;
  return 0;
}

struct Walked {
  const char* how;
  testing::Walk walk;
  unsigned workers;
};

const Walked kWalks[] = {{"parallel, one writer", &extractEntries, 1},
                         {"parallel, four writers", &extractEntries, 4},
                         {"one by one", &extractEntriesInTableOrder, 1}};

struct Case {
  const char* what;
  std::function<Bytes()> package;
  std::string refusal;  // what refuses the package; empty: it is extracted
  testing::Extraction extraction;
  Tree tree;  // what the walk in table order leaves, beneath the output folder
};

Tree withoutFrom(Tree tree, std::initializer_list<const char*> gone) {
  for (const char* path : gone) tree.erase(path);
  return tree;
}

std::vector<Case> cases() {
  const builder::PackagePlan live = plan();
  const Tree whole = contentsOf(live);
  const testing::Extraction bAtFault = testing::failed(FailureKind::Damaged, 1, "b");
  return {
      {"a package whose hashes hold", [live] { return built(live).bytes; }, "", testing::finished(),
       whole},
      {"a byte flipped in a block of one file",
       [live] {
         Layout layout = built(live);
         flip(layout.bytes, blockOf(layout, 1, 120) + 77);
         return layout.bytes;
       },
       "", bAtFault, withoutFrom(whole, {"b", "d", "d/c", "e"})},
      {"a byte flipped in the last, partial block, past the size",
       [live] {
         Layout layout = built(live);
         flip(layout.bytes, blockOf(layout, 1, 149) + kBlocks - 2);
         return layout.bytes;
       },
       "", bAtFault, withoutFrom(whole, {"b", "d", "d/c", "e"})},
      {"a chain that comes back to a block",
       [live] {
         return built(live,
                      [](builder::PackageBuilder& layout) {
                        layout.setNextBlock(100 + 140, 100 + 20);
                      })
             .bytes;
       },
       "", bAtFault, withoutFrom(whole, {"b", "d", "d/c", "e"})},
      {"a level-0 table changed, in both copies",
       [live] {
         Layout layout = built(live);
         flip(layout.bytes, layout.builder.tableOffset(0, 0, 0) + 5);
         flip(layout.bytes, layout.builder.tableOffset(0, 0, 1) + 5);
         return layout.bytes;
       },
       "",
       testing::failed(FailureKind::Damaged, 0, "a"),
       {}},
      {"a byte flipped in the header",
       [live] {
         Bytes bytes = built(live).bytes;
         flip(bytes, 0x411);
         return bytes;
       },
       "header hash; ",
       {},
       {}},
      {"a byte flipped in the top table",
       [live] {
         Layout layout = built(live);
         flip(layout.bytes, layout.builder.tableOffset(1, 0, layout.builder.copyInUse()) + 9);
         return layout.bytes;
       },
       "top hash; ",
       {},
       {}},
      {"a byte flipped in a CON package's licence area",
       [] {
         builder::PackagePlan con = plan("CON ");
         con.sign = true;
         Bytes bytes = builder::buildPackage(con);
         flip(bytes, kLicenceEntriesOffset + 9);
         return bytes;
       },
       "signature; ",
       {},
       {}},
  };
}

TEST(CheckedWalk, WritesOnlyWhatTheHashesVouchFor) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = c.package();
    for (const Walked& walked : kWalks) {
      SCOPED_TRACE(walked.how);
      const CheckedRun run = extractChecked(bytes, walked.walk, walked.workers);
      EXPECT_EQ(run.refusal, c.refusal);
      if (!c.refusal.empty()) continue;
      EXPECT_EQ(run.extraction, c.extraction);
      // Files go in the tree in table order only, none after the first failure, however many
      // writers there are.
      EXPECT_EQ(run.tree, c.tree);
    }
  }
}

TEST(CheckedWalk, GivesTheTreeOfAnExtractionWithoutChecks) {
  const Bytes bytes = built(plan()).bytes;
  for (const Walked& walked : kWalks) {
    SCOPED_TRACE(walked.how);
    const CheckedRun checked = extractChecked(bytes, walked.walk, walked.workers);
    const CheckedRun unchecked = extractChecked(bytes, walked.walk, walked.workers, false);
    EXPECT_EQ(checked.extraction, unchecked.extraction);
    EXPECT_EQ(checked.tree, unchecked.tree);
  }
}

TEST(CheckedWalk, LeavesWhatStoodAtTheFailingFilesPath) {
  Layout layout = built(plan());
  flip(layout.bytes, blockOf(layout, 1, 3));
  const Tree existing = {{"a", "old a"}, {"b", "old b"}};
  for (const Walked& walked : kWalks) {
    SCOPED_TRACE(walked.how);
    const CheckedRun run =
        extractChecked(layout.bytes, walked.walk, walked.workers, true, existing);
    EXPECT_EQ(run.extraction, testing::failed(FailureKind::Damaged, 1, "b"));
    EXPECT_EQ(run.tree.at("b"), shown({{"b", "old b"}}).at("b"));
    EXPECT_EQ(run.tree.at("a"), contentsOf(plan()).at("a"));  // replaced whole
    if (walked.workers == 1) {
      EXPECT_EQ(run.tree.size(), 2u);  // nothing left beside them
    }
  }
}

// The package file changed during the run, through the seam: a block changed before the writer
// reads it is caught; one changed after it has been read and checked never reaches the file.
TEST(CheckedWalk, WritesTheBytesItChecked) {
  const builder::PackagePlan package = plan();
  const Layout layout = built(package);
  const std::uint64_t inB = blockOf(layout, 1, 60) + 11;
  const std::uint64_t inA = blockOf(layout, 0, 3) + 11;
  testing::TempDir dir;
  const fs::path packagePath = dir / "package";
  const auto changeAt = [&](std::uint64_t at) {
    return [&packagePath, at] {
      std::fstream file(packagePath, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(at));
      file.put('\x7E');
    };
  };
  struct Change {
    const char* what;
    platform::FaultRule rule;
    testing::Extraction extraction;
  };
  const std::vector<Change> changes = {
      {"before the block is read",
       {.calls = {platform::IoCall::ReadAt},
        .touching = platform::PackageSpan{inB, inB + 1},
        .before = changeAt(inB)},
       testing::failed(FailureKind::Damaged, 1, "b")},
      {"after the file's blocks were read, at its first write",
       {.calls = {platform::IoCall::Write}, .before = changeAt(inA)},
       testing::finished()},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    for (const Walked& walked : kWalks) {
      SCOPED_TRACE(walked.how);
      // One writer, so that the first write is a's, after a's blocks and before b's.
      if (change.extraction == testing::finished() && walked.workers > 1) continue;
      testing::writeBytes(packagePath, layout.bytes);
      fs::remove_all(dir / "out");
      const LoadOutcome loaded = loadPackage(packagePath);
      const std::optional<EntryList> entries = readFileTable(*loaded.package);
      ASSERT_TRUE(entries);
      const BlockCheck checked(*loaded.package);
      ASSERT_TRUE(checked.passed());
      ExtractResult result;
      {
        const platform::InjectedFaults faults({change.rule});
        result =
            walked.walk(*entries, buildEntriesByIndex(*entries), *loaded.package,
                        (dir / "out").string(), {.workers = walked.workers, .check = &checked});
        EXPECT_EQ(faults.applied(), 1u);
      }
      EXPECT_EQ((testing::Extraction{result.status, result.failure}), change.extraction);
      const Tree tree = shown(testing::readTree(dir / "out"));
      EXPECT_EQ(tree.at("a"), contentsOf(package).at("a"));
      if (change.extraction.failure) {
        EXPECT_EQ(tree.count("b"), 0u);
      }
    }
  }
}

// A file that fails early, in a package of many files across folders that are not there yet:
// writers that went ahead leave nothing of later entries, neither files nor folders, and what
// stood at later paths is untouched, as in the walk in table order.
TEST(CheckedWalk, PutsNothingInTheTreeAfterTheFirstFailure) {
  builder::PackagePlan package = builder::livePackage();
  package.entries = {builder::file("a", builder::patternBytes(3000, 1)),
                     builder::file("big", builder::patternBytes(300 * kBlocks, 2))};
  for (std::int16_t folder = 0; folder < 8; ++folder) {
    const auto parent = static_cast<std::int16_t>(package.entries.size());
    package.entries.push_back(builder::directory("d" + std::to_string(folder)));
    for (std::uint32_t file = 0; file < 6; ++file) {
      package.entries.push_back(builder::file(
          "f" + std::to_string(file), builder::patternBytes(5000 + file, 10u * file), parent));
    }
  }
  package.entries.push_back(builder::file("z", "new z"));
  Layout layout = built(package);
  flip(layout.bytes, blockOf(layout, 1, 299) + 5);
  const Tree canaries = {{"d3/f2", "canary"}, {"d6/f0", "canary"}, {"z", "canary"}};
  const CheckedRun inOrder =
      extractChecked(layout.bytes, &extractEntriesInTableOrder, 1, true, canaries);
  EXPECT_EQ(inOrder.extraction, testing::failed(FailureKind::Damaged, 1, "big"));
  Tree expected = shown(canaries);
  expected["d3"] = expected["d6"] = "<dir>";
  expected["a"] = contentsOf(package).at("a");
  EXPECT_EQ(inOrder.tree, expected);
  for (const unsigned workers : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(workers);
    for (int run = 0; run < 3; ++run) {
      const CheckedRun parallel =
          extractChecked(layout.bytes, &extractEntries, workers, true, canaries);
      EXPECT_EQ(parallel.extraction, inOrder.extraction);
      EXPECT_EQ(parallel.tree, expected);
    }
  }
}

// With old files kept, what stood at the second file's path before the run stops the walk there,
// also when that file fails its check; writers of later folders leave nothing of theirs, neither
// files nor folders. With old files skipped the walk goes on past it. An exclusive claim made
// ahead of a file's turn used to leave its folders behind after the earlier failure.
TEST(CheckedWalk, KeepsOldFilesAsTheOneByOneWalkDoes) {
  builder::PackagePlan package = builder::livePackage();
  package.entries = {builder::file("big", builder::patternBytes(300 * kBlocks, 2)),
                     builder::file("c", builder::patternBytes(3 * kBlocks, 3))};
  for (std::int16_t folder = 0; folder < 8; ++folder) {
    const auto parent = static_cast<std::int16_t>(package.entries.size());
    package.entries.push_back(builder::directory("d" + std::to_string(folder)));
    for (std::uint32_t file = 0; file < 6; ++file) {
      package.entries.push_back(builder::file(
          "f" + std::to_string(file), builder::patternBytes(5000 + file, 10u * file), parent));
    }
  }
  const Layout layout = built(package);
  Bytes damagedC = layout.bytes;
  flip(damagedC, blockOf(layout, 1, 1) + 5);
  struct OldFilesCase {
    const char* what;
    const Bytes& bytes;
    OldFiles oldFiles;
    testing::Extraction extraction;
  };
  const std::vector<OldFilesCase> oldFilesCases = {
      {"-k", layout.bytes, OldFiles::Keep, testing::failed(FailureKind::Exists, 1, "c")},
      {"-k, the kept file's entry damaged", damagedC, OldFiles::Keep,
       testing::failed(FailureKind::Exists, 1, "c")},
      {"--skip-old-files", layout.bytes, OldFiles::Skip, testing::finished()},
  };
  const Tree canaries = {{"c", "canary"}, {"d3/f2", "canary"}};
  for (const OldFilesCase& c : oldFilesCases) {
    SCOPED_TRACE(c.what);
    CheckedRun inOrder =
        extractChecked(c.bytes, &extractEntriesInTableOrder, 1, true, canaries, c.oldFiles);
    if (inOrder.extraction.failure) {
      inOrder.extraction.failure->text =
          fs::path(inOrder.extraction.failure->text).filename().string();
    }
    EXPECT_EQ(inOrder.extraction, c.extraction);
    for (unsigned workers = 1; workers <= 8; ++workers) {
      SCOPED_TRACE(workers);
      for (int run = 0; run < 2; ++run) {
        CheckedRun parallel =
            extractChecked(c.bytes, &extractEntries, workers, true, canaries, c.oldFiles);
        if (parallel.extraction.failure) {
          parallel.extraction.failure->text =
              fs::path(parallel.extraction.failure->text).filename().string();
        }
        EXPECT_EQ(parallel.extraction, inOrder.extraction);
        EXPECT_EQ(parallel.tree, inOrder.tree);
      }
    }
  }
}

// A file of many pieces (file_pieces.h), contiguous and linked, whole or failing in a middle
// piece or the last: several writers give the outcome, the line and the tree of one writer
// reading it in one go.
TEST(CheckedWalk, CutsALargeFileInPiecesWithTheOutcomeOfOneReading) {
  constexpr std::uint32_t kFileBlocks = 4 * kBlocksPerPiece + 900;
  struct PieceCase {
    const char* what;
    ChainLayout layout;
    std::function<void(Layout&)> spoil;
    testing::Extraction extraction;
  };
  const auto flipBlock = [](std::uint32_t nth) {
    return [nth](Layout& layout) { flip(layout.bytes, blockOf(layout, 1, nth) + 99); };
  };
  const testing::Extraction bigAtFault = testing::failed(FailureKind::Damaged, 1, "big");
  const std::vector<PieceCase> pieceCases = {
      {"contiguous, whole", ChainLayout::Contiguous, {}, testing::finished()},
      {"linked, whole", ChainLayout::Linked, {}, testing::finished()},
      {"contiguous, a middle piece spoilt", ChainLayout::Contiguous,
       flipBlock(2 * kBlocksPerPiece + 7), bigAtFault},
      {"linked, the last piece spoilt", ChainLayout::Linked, flipBlock(kFileBlocks - 1),
       bigAtFault},
      {"contiguous, the first and the last piece spoilt", ChainLayout::Contiguous,
       [&](Layout& layout) {
         flipBlock(3)(layout);
         flipBlock(kFileBlocks - 2)(layout);
       },
       bigAtFault},
  };
  for (const PieceCase& c : pieceCases) {
    SCOPED_TRACE(c.what);
    builder::PackagePlan package = builder::livePackage();
    package.entries = {
        builder::file("a", builder::patternBytes(3000, 1)),
        builder::file("big", builder::patternBytes(std::size_t{kFileBlocks} * kBlocks - 5, 2), -1,
                      c.layout),
        builder::file("z", builder::patternBytes(7000, 3))};
    Layout layout = built(package);
    if (c.spoil) c.spoil(layout);
    const CheckedRun inOrder = extractChecked(layout.bytes, &extractEntriesInTableOrder, 1);
    EXPECT_EQ(inOrder.extraction, c.extraction);
    EXPECT_EQ(inOrder.tree, c.extraction.failure ? withoutFrom(contentsOf(package), {"big", "z"})
                                                 : contentsOf(package));
    for (const unsigned workers : {1u, 8u}) {
      SCOPED_TRACE(workers);
      const CheckedRun parallel = extractChecked(layout.bytes, &extractEntries, workers);
      EXPECT_EQ(parallel.extraction, inOrder.extraction);
      EXPECT_EQ(parallel.tree, inOrder.tree);
    }
  }
}

// A large file's block changed in the package once its piece has read and checked it (at the
// first write, with one writer): the file is written whole with the bytes checked.
TEST(CheckedWalk, WritesTheBytesItCheckedOfALargeFile) {
  builder::PackagePlan package = builder::livePackage();
  package.entries = {
      builder::file("big", builder::patternBytes(std::size_t{3} * kBlocksPerPiece * kBlocks, 7))};
  const Layout layout = built(package);
  const std::uint64_t at = blockOf(layout, 0, 3) + 11;
  testing::TempDir dir;
  const fs::path packagePath = dir / "package";
  testing::writeBytes(packagePath, layout.bytes);
  const LoadOutcome loaded = loadPackage(packagePath);
  const std::optional<EntryList> entries = readFileTable(*loaded.package);
  ASSERT_TRUE(entries);
  const BlockCheck checked(*loaded.package);
  ASSERT_TRUE(checked.passed());
  const platform::FaultRule change{
      .calls = {platform::IoCall::Write}, .before = [&] {
        std::fstream file(packagePath, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.put('\x7E');
      }};
  ExtractResult result;
  {
    const platform::InjectedFaults faults({change});
    result = extractEntries(*entries, buildEntriesByIndex(*entries), *loaded.package,
                            (dir / "out").string(), {.workers = 1, .check = &checked});
    EXPECT_EQ(faults.applied(), 1u);
  }
  EXPECT_EQ((testing::Extraction{result.status, result.failure}), testing::finished());
  EXPECT_EQ(shown(testing::readTree(dir / "out")), contentsOf(package));
}

// A linked chain that comes back to a block of an earlier piece fails the file, as reading it in
// one go finds.
TEST(CheckedWalk, ALargeChainThatLoopsAcrossPiecesFails) {
  builder::PackagePlan package = builder::livePackage();
  package.entries = {builder::file(
      "big", builder::patternBytes(std::size_t{3 * kBlocksPerPiece + 10} * kBlocks, 2), -1,
      ChainLayout::Linked)};
  const Layout layout = built(
      package, [](builder::PackageBuilder& at) { at.setNextBlock(2 * kBlocksPerPiece + 40, 30); });
  for (const Walked& walked : kWalks) {
    SCOPED_TRACE(walked.how);
    const CheckedRun run = extractChecked(layout.bytes, walked.walk, walked.workers);
    EXPECT_EQ(run.extraction, testing::failed(FailureKind::Damaged, 0, "big"));
    EXPECT_EQ(run.tree, Tree{});
  }
}

// Entries at one path, the middle one spoilt: writing them one by one checks every one of them,
// so the spoilt one ends the walk there, whichever entry's contents the path would end with.
TEST(CheckedWalk, ChecksEveryEntryAtAPathThatEntriesShare) {
  builder::PackagePlan package = builder::livePackage();
  package.entries = {builder::file("a", builder::patternBytes(3 * kBlocks, 1)),
                     builder::file("a", builder::patternBytes(3 * kBlocks, 2)),
                     builder::file("z", builder::patternBytes(2 * kBlocks, 3)),
                     builder::file("a", builder::patternBytes(3 * kBlocks, 4))};
  Layout layout = built(package);
  flip(layout.bytes, blockOf(layout, 1, 1) + 40);
  const CheckedRun inOrder = extractChecked(layout.bytes, &extractEntriesInTableOrder, 1);
  EXPECT_EQ(inOrder.extraction, testing::failed(FailureKind::Damaged, 1, "a"));
  EXPECT_EQ(inOrder.tree, shown({{"a", package.entries[0].contents}}));
  for (const unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    const CheckedRun parallel = extractChecked(layout.bytes, &extractEntries, workers);
    EXPECT_EQ(parallel.extraction, inOrder.extraction);
    EXPECT_EQ(parallel.tree, inOrder.tree);
  }
}

// The same with -k, where what stood at each path is judged at the file's turn: a file after the
// failure leaves nothing in the tree, neither a claim nor the folders it would have gone in.
TEST(CheckedWalk, KeepingOldFilesPutsNothingInTheTreeAfterTheFirstFailure) {
  builder::PackagePlan package = builder::livePackage();
  package.entries = {builder::file("a", builder::patternBytes(3000, 1)),
                     builder::file("big", builder::patternBytes(600 * kBlocks, 2))};
  for (std::int16_t folder = 0; folder < 4; ++folder) {
    const auto parent = static_cast<std::int16_t>(package.entries.size());
    package.entries.push_back(builder::directory("d" + std::to_string(folder)));
    package.entries.push_back(builder::file("f", builder::patternBytes(5000, 3), parent));
  }
  Layout layout = built(package);
  flip(layout.bytes, blockOf(layout, 1, 599) + 5);
  const CheckedRun inOrder =
      extractChecked(layout.bytes, &extractEntriesInTableOrder, 1, true, {}, OldFiles::Keep);
  EXPECT_EQ(inOrder.extraction, testing::failed(FailureKind::Damaged, 1, "big"));
  EXPECT_EQ(inOrder.tree, shown({{"a", package.entries[0].contents}}));
  for (const unsigned workers : {2u, 8u}) {
    SCOPED_TRACE(workers);
    for (int run = 0; run < 3; ++run) {
      const CheckedRun parallel =
          extractChecked(layout.bytes, &extractEntries, workers, true, {}, OldFiles::Keep);
      EXPECT_EQ(parallel.extraction, inOrder.extraction);
      EXPECT_EQ(parallel.tree, inOrder.tree);
    }
  }
}

// A large file shared out in pieces while the system refuses a thread, a write or a close: the
// walk ends as the one-by-one walk does, and leaves no file under a staged name.
TEST(CheckedWalk, LeavesNoStagedFileWhenTheSystemRefuses) {
  builder::PackagePlan package = builder::livePackage();
  package.entries = {
      builder::file("a", builder::patternBytes(3000, 1)),
      builder::file("big", builder::patternBytes(std::size_t{3} * kBlocksPerPiece * kBlocks, 2)),
      builder::directory("d"), builder::file("z", builder::patternBytes(7000, 3), 2)};
  const Bytes bytes = built(package).bytes;
  struct Refusal {
    const char* what;
    platform::FaultRule rule;
    bool finishes;
  };
  const std::vector<Refusal> refusals = {
      {"every thread but the first",
       {.calls = {platform::IoCall::StartThread}, .first = 2, .count = platform::kEveryUse},
       true},
      {"a write of a piece",
       {.calls = {platform::IoCall::Write}, .fault = platform::diskFull(), .first = 3},
       false},
      {"every write",
       {.calls = {platform::IoCall::Write},
        .fault = platform::diskFull(),
        .count = platform::kEveryUse},
       false},
      {"a close",
       {.calls = {platform::IoCall::CloseOutput}, .fault = platform::ioError(), .first = 2},
       false},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    for (const Walked& walked : kWalks) {
      SCOPED_TRACE(walked.how);
      CheckedRun run;
      {
        const platform::InjectedFaults faults({refusal.rule});
        run = extractChecked(bytes, walked.walk, walked.workers);
      }
      EXPECT_EQ(run.extraction.status == ExtractStatus::Extracted, refusal.finishes)
          << ::testing::PrintToString(run.extraction);
      for (const auto& [path, contents] : run.tree) {
        EXPECT_EQ(path.find(".zelk~"), std::string::npos) << path;
      }
      if (refusal.finishes) {
        EXPECT_EQ(run.tree, contentsOf(package));
      }
    }
  }
}

}  // namespace
}  // namespace zelk
