/*
 * Runs the extractor's `run` inside the test process, with string streams for standard output and
 * standard error, and compares the text, the exit status and the extracted tree. Packages come
 * from the builder, sometimes with a field or a few bytes spoilt, and are written into a temporary
 * folder that the `RunTest` fixture owns. The truncation sweep cuts one package at many lengths
 * and checks that a longer cut does not stop at an earlier stage. The progress tests give `run` a
 * pseudo-terminal and take the bytes it received apart into drawn texts and the final line.
 */
#include "tool/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "platform/terminal.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::Bytes;
using builder::ChainLayout;
using builder::directory;
using builder::file;
using builder::kBlock;
using builder::PackagePlan;
using builder::patternBytes;
using namespace std::string_literals;

constexpr const char* kNotStfs = ": not an Xbox 360 package (STFS)\n";

struct RunResult {
  std::string out;
  std::string err;
  // Not one of the statuses 0, 1 and 2 that the tests expect, so a result that was not filled in
  // fails its comparison.
  int status = -1;
};

// The pointers in `argv` borrow from `args`, which outlives the call. The list holds the arguments
// alone, without a program name in front.
RunResult runWith(const std::vector<std::string>& args) {
  std::vector<const char*> argv(args.size());
  std::ranges::transform(args, argv.begin(), [](const std::string& arg) { return arg.c_str(); });
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(argv, out, err);
  return {out.str(), err.str(), status};
}

// Title 00000ABC, three entries: d/, d/a, b.
PackagePlan samplePackage() {
  // The third argument of `file` is the index of the parent entry: 0 puts `a` inside `d`, and
  // leaving it out puts `b` at the top.
  PackagePlan package = builder::conPackage();
  package.header.titleId = 0xABC;
  package.entries = {directory("d"), file("a", "alpha", 0), file("b", "bravo")};
  return package;
}

const std::map<std::string, std::string> kSampleTree = {
    {"d", "<dir>"}, {"d/a", "alpha"}, {"b", "bravo"}};

// Takes the image by value, so the caller's copy stays as it was, and overwrites in place without
// changing the length. `at + bytes.size()` must not pass the end of the image, because `std::copy`
// does not check.
Bytes withBytesAt(Bytes image, std::size_t at, const std::string& bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  return image;
}

// GoogleTest makes a new fixture object for every test, so tests do not share a folder. Loops
// inside one test do, which is why several pick a new output name per case.
class RunTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs on a package written under `packageName`, extracting to `outputFolder` in the same
  // temporary folder.
  RunResult runOnBytes(const Bytes& image, const std::string& packageName = "pkg.con",
                       const std::string& outputFolder = "out") {
    testing::writeBytes(path(packageName), image);
    return runWith({path(packageName), path(outputFolder)});
  }

  // Everything in the temporary folder other than the package files.
  bool createdNothing() const {
    // Looks at the top level only: a regular file passes as a package, and a folder, such as a new
    // output folder, makes it false. A test that makes a folder of its own has to check the output
    // path instead.
    return std::ranges::all_of(
        fs::directory_iterator(dir_.path()),
        [](const fs::directory_entry& entry) { return entry.is_regular_file(); });
  }

  testing::TempDir dir_;
};

// Takes a few bytes, as a stream's buffer does, and refuses them all once asked to flush: the
// way a write to a full disk or a pipe with no reader shows to a buffered stream.
class RefusingBuffer : public std::streambuf {
 public:
  // Up to 256 characters go into this area without an error, so a short text seems written until
  // somebody flushes. Code that looks at the stream state before flushing would report success.
  RefusingBuffer() { setp(bytes_.data(), bytes_.data() + bytes_.size()); }

 protected:
  int_type overflow(int_type /*character*/) override { return traits_type::eof(); }
  // A result of -1 makes `std::ostream::flush` set the bad bit, which is how a short text comes to
  // fail.
  int sync() override { return -1; }

 private:
  std::array<char, 256> bytes_{};
};

TEST(HelpAndVersion, AnsweredOnlyWhenAlone) {
  const std::string usage = "usage: zelk_extract <package file> <output folder>\n";
  const RunResult help = runWith({"--help"});
  EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
  EXPECT_NE(help.out.find("\nExit status: 0 "), std::string::npos) << help.out;
  EXPECT_TRUE(help.out.ends_with("\nManual: man zelk_extract\n")) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);

  const RunResult version = runWith({"--version"});
  EXPECT_EQ(version.out, "zelk_extract " ZELK_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);

  // Near misses in spelling, and the right words with the wrong number of arguments. No case has
  // two arguments, since that is the form of an ordinary run with a package and a folder.
  const std::vector<std::vector<std::string>> usageErrors = {
      {"-h"},
      {"--HELP"},
      {"--help "},
      {"--versio"},
      {"-v"},
      {"--help=all"},
      {"--help", "--version", "out"},
      {"--version", "a", "b"},
  };
  for (const std::vector<std::string>& args : usageErrors) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult result = runWith(args);
    EXPECT_EQ(result.err, usage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
  }
}

TEST(HelpAndVersion, UnwritableStandardOutputIsAFailure) {
  for (const char* question : {"--help", "--version"}) {
    SCOPED_TRACE(question);
    RefusingBuffer refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    const std::vector<const char*> args = {question};
    EXPECT_EQ(run(args, out, err), 1);
  }
}

TEST_F(RunTest, ExtractsWithTitleAndClosingLines) {
  const RunResult result = runOnBytes(builder::buildPackage(samplePackage()));
  EXPECT_EQ(result.out, "Title 00000ABC, 3 entries\nExtracted to " + path("out") + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testing::readTree(path("out")), kSampleTree);
}

TEST_F(RunTest, TitleLine) {
  struct Case {
    std::uint32_t titleId;
    std::size_t entryCount;
    std::string line;
  };
  // The title is eight upper-case hexadecimal digits padded with zeros, so 0xABC gives `00000ABC`,
  // and the word `entries` stays plural for a count of 1.
  const std::vector<Case> cases = {
      {0, 1, "Title 00000000, 1 entries\n"},
      {0xABC, 2, "Title 00000ABC, 2 entries\n"},
      {0xDEADBEEF, 3, "Title DEADBEEF, 3 entries\n"},
      // More slots than one table block holds.
      {0x0102A0F0, 65, "Title 0102A0F0, 65 entries\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PackagePlan package = builder::conPackage();
    package.header.titleId = c.titleId;
    for (std::size_t i = 0; i < c.entryCount; ++i)
      package.entries.push_back(directory(std::to_string(i)));
    const std::string out = "out" + std::to_string(c.entryCount);
    const RunResult result = runOnBytes(builder::buildPackage(package), "pkg.con", out);
    EXPECT_EQ(result.out, c.line + "Extracted to " + path(out) + "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::readTree(path(out)).size(), c.entryCount);
  }
}

// Zero entries is a success with both lines printed, although the folder named in the closing line
// does not exist afterwards.
TEST_F(RunTest, EmptyFileTableCreatesNothing) {
  PackagePlan package = builder::conPackage();
  package.header.titleId = 0x58410A8B;
  const RunResult result = runOnBytes(builder::buildPackage(package));
  EXPECT_EQ(result.out, "Title 58410A8B, 0 entries\nExtracted to " + path("out") + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(RunTest, PackageThatCannotBeOpened) {
  fs::create_directory(path("sub"));
  testing::writePackage(path("sub/present.con"), samplePackage());
  const std::vector<std::string> arguments = {
      path("missing.con"),
      "",
      path("nowhere/present.con"),
      // Lexically the existing package, but the folder before the parent reference is missing.
      path("nowhere/../sub/present.con"),
  };
  for (const std::string& argument : arguments) {
    SCOPED_TRACE(argument);
    const RunResult result = runWith({argument, path("out")});
    // The argument is repeated as typed. For the empty argument the line is `can't open ` with
    // nothing between the space and the newline.
    EXPECT_EQ(result.err, "can't open " + argument + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    // `createdNothing` cannot serve here, because the test's own `sub` folder would make it false.
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_F(RunTest, IllFormedPackageArgumentOpensNothing) {
  const std::vector<std::string> badBytes = {
      "\xFF",              // never in UTF-8
      "\x80",              // continuation byte with no lead
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong '/' in three bytes
      "\xED\xA0\x80",      // surrogate U+D800
      "\xE2\x82",          // truncated, followed by an ASCII byte
      "\xF4\x90\x80\x80",  // above U+10FFFF
  };
  for (const std::string& bytes : badBytes) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    // A valid package stands at that very name: validating must come before opening.
    const std::string name = "pkg" + bytes + ".con";
    testing::writePackage(path(name), samplePackage());
    const RunResult result = runWith({path(name), path("out")});
    EXPECT_EQ(result.err, "ill-formed UTF-8 argument: " + path(name) + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(createdNothing());
  }
}

TEST_F(RunTest, NonAsciiArgumentsKeepTheirBytes) {
  // The literals are split because a hexadecimal escape takes in every hex digit after it: in one
  // piece, `\xA4ck` would read the `c` as part of the number. The same goes for `be` in the folder
  // name.
  const std::string packageName =
      "p\xC3\xA4"
      "ck\xE2\x82\xAC\xF0\x9D\x84\x9E.con";  // päck€𝄞.con
  const std::string outputFolder =
      "ausg\xC3\xA4"
      "be";
  const RunResult extracted =
      runOnBytes(builder::buildPackage(samplePackage()), packageName, outputFolder);
  EXPECT_EQ(extracted.out, "Title 00000ABC, 3 entries\nExtracted to " + path(outputFolder) + "\n");
  EXPECT_EQ(extracted.status, 0);
  EXPECT_EQ(testing::readTree(path(outputFolder)), kSampleTree);

  const RunResult rejected = runOnBytes(Bytes(10, 0), packageName, outputFolder);
  EXPECT_EQ(rejected.err, path(packageName) + ": file too small\n");
}

TEST_F(RunTest, FileTooSmall) {
  const Bytes live = builder::buildPackage(builder::livePackage());
  // Lengths 0, 4, 4095 and 100. The smallest size past this test, exactly 4096 bytes, is a case of
  // `BadFileTable`. With the magic tested first, the 100 bytes of `A` would give the other error
  // line.
  const std::vector<Bytes> images = {
      {},
      Bytes(live.begin(), live.begin() + 4),
      Bytes(live.begin(), live.begin() + kBlock - 1),
      // The size test comes before the magic test.
      Bytes(100, 0x41),
  };
  for (const Bytes& image : images) {
    SCOPED_TRACE(image.size());
    const RunResult result = runOnBytes(image);
    EXPECT_EQ(result.err, path("pkg.con") + ": file too small\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(createdNothing());
  }
}

TEST_F(RunTest, EachMagicIsAccepted) {
  struct Case {
    PackagePlan package;
    std::string magic;
  };
  const std::vector<Case> cases = {
      {builder::conPackage(), "CON "},
      {builder::livePackage(), "LIVE"},
      {builder::pirsPackage(), "PIRS"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.magic);
    c.package.header.titleId = 0x1234;
    c.package.entries = {file("f", c.magic)};
    // The first three letters make the folder name, `out-CON`, `out-LIV` and `out-PIR`, which
    // drops the trailing space of `CON `.
    const std::string out = "out-" + c.magic.substr(0, 3);
    const RunResult result = runOnBytes(builder::buildPackage(c.package), "pkg.con", out);
    EXPECT_EQ(result.out, "Title 00001234, 1 entries\nExtracted to " + path(out) + "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::readTree(path(out)), (std::map<std::string, std::string>{{"f", c.magic}}));
  }
}

TEST_F(RunTest, NearMissMagicIsNotStfs) {
  // A valid package with only its first bytes changed.
  const Bytes valid = builder::buildPackage(samplePackage());
  struct Case {
    const char* label;
    Bytes image;
  };
  // The `s` suffix makes a `std::string` that keeps its zero bytes. Without it, `CON\0` would end
  // after three letters, the space already in the image would stay, and the package would still be
  // valid.
  const std::vector<Case> cases = {
      {"lower case", withBytesAt(valid, 0, "con ")},
      {"mixed case", withBytesAt(valid, 0, "Live")},
      {"zero for space", withBytesAt(valid, 0, "CON\0"s)},
      {"magic at offset 4", withBytesAt(valid, 0, "\0\0\0\0PIRS"s)},
      {"zero bytes", withBytesAt(valid, 0, "\0\0\0\0"s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult result = runOnBytes(c.image);
    EXPECT_EQ(result.err, path("pkg.con") + kNotStfs);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(createdNothing());
  }
}

TEST_F(RunTest, BadFileTable) {
  PackagePlan farTable = samplePackage();
  // A block number this high times 4096 bytes is already 4 GiB, far past the end of a package with
  // two small files.
  farTable.fileTableBlockNumber = 0x100000;
  // The table's second block names the end marker as its successor, far outside the image.
  PackagePlan longerTable = samplePackage();
  // Two table blocks are built while the header field claims three, so the reader has to follow
  // the chain one step past the second.
  longerTable.tableBlocks = 2;
  longerTable.fileTableBlockCount = 3;
  // Accepted, but the table's block lies beyond the 4096 bytes.
  Bytes header = builder::buildPackage(builder::livePackage());
  header.resize(kBlock);

  struct Case {
    const char* label;
    Bytes image;
  };
  const std::vector<Case> cases = {
      {"table block far outside", builder::buildPackage(farTable)},
      {"third table block outside", builder::buildPackage(longerTable)},
      {"4096-byte package", header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult result = runOnBytes(c.image);
    EXPECT_EQ(result.err, path("pkg.con") + ": bad file table\n");
    // The title line carries the entry count, so it cannot come before the table has been read.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(createdNothing());
  }
}

TEST_F(RunTest, IllFormedOutputFolderEndsAfterTitleLine) {
  testing::writePackage(path("pkg.con"), samplePackage());
  for (const std::string bytes : {"\xFF", "\xED\xB0\x80", "\xC1\xBF"}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const std::string outputFolder = path("out" + bytes);
    const RunResult result = runWith({path("pkg.con"), outputFolder});
    // The package has already been read when the folder is validated, so the title line stands
    // although nothing is extracted. An ill-formed package argument stops the run before that
    // line.
    EXPECT_EQ(result.out, "Title 00000ABC, 3 entries\n");
    EXPECT_EQ(result.err, "ill-formed UTF-8 argument: " + outputFolder + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(createdNothing());
  }
}

TEST_F(RunTest, ClosingLineRepeatsOutputFolderAsTyped) {
  testing::writePackage(path("pkg.con"), samplePackage());
  struct Case {
    std::string argument;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {path("out1/"), "out1"},
      {path("out2//"), "out2"},
      {path("./out3/."), "out3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const RunResult result = runWith({path("pkg.con"), c.argument});
    EXPECT_EQ(result.out, "Title 00000ABC, 3 entries\nExtracted to " + c.argument + "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::readTree(path(c.folder)), kSampleTree);
  }
}

// The parent reference is left to the file system, which cannot pass through a file.
TEST_F(RunTest, OutputFolderIsNotNormalised) {
  testing::writePackage(path("pkg.con"), samplePackage());
  // Worked out as text, this path would be `out` beside the package and the run would succeed. The
  // system looks up `pkg.con` as a folder first and refuses.
  const std::string outputFolder = path("pkg.con/../out");
  const RunResult result = runWith({path("pkg.con"), outputFolder});
  EXPECT_EQ(result.out, "Title 00000ABC, 3 entries\n");
  // The error names the first file, although the folder `d` precedes it in the table.
  EXPECT_EQ(result.err, "can't write " + outputFolder + "/d/a\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(createdNothing());
}

// Entries are handled in table order and the walk ends at the first failure. Index 2 is `b`, whose
// start block lies outside the image, so `d` and `d/a` stay, `b` leaves no file, and the sound
// entries `c` and `e` are not made. The title line counts all five because it is printed before
// the walk.
TEST_F(RunTest, DamagedThirdEntryKeepsWhatCameBefore) {
  PackagePlan package = samplePackage();
  package.entries = {directory("d"), file("a", "alpha", 0), file("b", "bravo", 0),
                     file("c", "charlie"), directory("e")};
  package.entries[2].startBlock = 0xFFFFF0;
  const RunResult result = runOnBytes(builder::buildPackage(package));
  EXPECT_EQ(result.out, "Title 00000ABC, 5 entries\n");
  EXPECT_EQ(result.err, "damaged package: b\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(testing::readTree(path("out")),
            (std::map<std::string, std::string>{{"d", "<dir>"}, {"d/a", "alpha"}}));
}

// Each way the walk can stop has its line on standard error, after the title line and in place
// of the closing one: the name or path as stored up to a zero byte, and escaped on a terminal.
TEST_F(RunTest, EachWayTheWalkStopsHasItsLine) {
  builder::EntryPlan damaged = file("d\x07mg", "x");
  damaged.startBlock = 0xFFFFF0;
  struct Case {
    const char* what;
    builder::EntryPlan entry;
    std::string line;     // as stored, the output folder as OUT
    std::string escaped;  // as a terminal gets it
  };
  const std::vector<Case> cases = {
      {"an unsafe name, cut at its zero byte", file("..\x1B\0x"s, "evil"),
       "unsafe entry name in package: ..\x1B\n", "unsafe entry name in package: ..\\x1B\n"},
      {"an ill-formed name", file("f\xFF\x1B", "evil"),
       "ill-formed UTF-8 entry name in package: f\xFF\x1B\n",
       "ill-formed UTF-8 entry name in package: f\\xFF\\x1B\n"},
      {"a damaged file", damaged, "damaged package: d\x07mg\n", "damaged package: d\\x07mg\n"},
      {"a file that cannot be written", file("c\x1B", "x"), "can't write OUT/c\x1B\n",
       "can't write OUT/c\\x1B\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackagePlan package = samplePackage();
    package.entries = {c.entry};
    testing::writePackage(path("pkg.con"), package);
    for (const TextShown shown : {TextShown::AsStored, TextShown::ControlBytesEscaped}) {
      const std::string output = path(shown == TextShown::AsStored ? "stored" : "escaped");
      fs::create_directories(fs::path(output) / "c\x1B");  // in the way of the unwritable file
      const std::string packagePath = path("pkg.con");
      const std::vector<const char*> argv = {packagePath.c_str(), output.c_str()};
      std::ostringstream out;
      std::ostringstream err;
      EXPECT_EQ(run(argv, out, err, {.errShown = shown, .workers = 4}), 1);
      EXPECT_EQ(out.str(), "Title 00000ABC, 1 entries\n");
      // The output path is put in after the search, so letters in the temporary path cannot be
      // mistaken for the mark `OUT`.
      std::string line = shown == TextShown::AsStored ? c.line : c.escaped;
      if (const std::size_t at = line.find("OUT"); at != std::string::npos) {
        line.replace(at, 3, output);
      }
      EXPECT_EQ(err.str(), line);
      fs::remove_all(output);
    }
  }
}

// Truncation sweep: the same package cut at many shorter lengths.

struct SweepEntry {
  builder::EntryPlan entry;
  std::string path;  // beneath the output folder
};

// Folders and files of several sizes and chain layouts, a file table of four scattered blocks,
// and a file whose second block lies past the first group of 170 data blocks, so that cuts fall
// into header, hash tables, table blocks and file blocks alike.
std::vector<SweepEntry> sweepEntries() {
  // 4097 bytes take two blocks. Block 169 is the last of the first group, 0 to 169, so the chain's
  // next block falls outside that group.
  builder::EntryPlan far = file("far.bin", patternBytes(kBlock + 1, 4), 0, ChainLayout::Linked);
  far.firstDataBlock = 169;
  // The parent numbers are positions in this list, 0 for `docs` and 2 for `save`, so an entry put
  // in ahead of them shifts them. `last` has to stay at the end: the sweep counts on its block
  // being the final one of the image.
  return {
      {directory("docs"), "docs"},
      {file("readme.txt", patternBytes(100, 1), 0), "docs/readme.txt"},
      {directory("save"), "save"},
      {file("slot1.bin", patternBytes(3 * kBlock + 17, 2), 2, ChainLayout::Linked),
       "save/slot1.bin"},
      {file("empty", ""), "empty"},
      {file("scattered.bin", patternBytes(std::size_t{5} * kBlock, 3), 2, ChainLayout::Scattered),
       "save/scattered.bin"},
      {far, "docs/far.bin"},
      {file("last", "z"), "last"},
  };
}

PackagePlan sweepPackage(const std::vector<SweepEntry>& entries) {
  PackagePlan package = builder::conPackage();
  package.header.titleId = 0x0000BEEF;
  package.tableBlocks = 4;
  package.tableLayout = ChainLayout::Scattered;
  // Keeps the list's order, since `treeAfter` takes positions in the list for positions in the
  // table.
  for (const SweepEntry& swept : entries) package.entries.push_back(swept.entry);
  return package;
}

// Adds `folder` and each folder above it: `a/b` gives `a/b` and `a`, and an empty path gives
// nothing. The path must be relative, because the parent of the root is the root itself and the
// loop would not end.
void addFolders(std::map<std::string, std::string>& tree, const fs::path& folder) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) tree[at.string()] = "<dir>";
}

// What must be on disk after the first `handled` entries, and the parent folders of the next
// when it is a file.
std::map<std::string, std::string> treeAfter(const std::vector<SweepEntry>& entries,
                                             std::size_t handled) {
  std::map<std::string, std::string> tree;
  for (std::size_t i = 0; i < std::min(handled + 1, entries.size()); ++i) {
    const fs::path entryPath(entries[i].path);
    addFolders(tree, entryPath.parent_path());
    // Leaves after the parent folders are in and before the entry itself. With `handled` 3 the
    // tree has `docs`, `docs/readme.txt` and `save`, but not `save/slot1.bin`.
    if (i == handled) break;
    tree[entries[i].path] = entries[i].entry.isDirectory ? "<dir>" : entries[i].entry.contents;
  }
  return tree;
}

// Sorted and free of duplicates because it is a set; the sweep needs the ascending order to
// compare one cut with those before it.
std::set<std::size_t> cutLengths(std::size_t fullLength) {
  std::set<std::size_t> cuts = {0, 1, 4, 0x340, 0x37C, 0x381, fullLength - 1};
  // One byte short of a block boundary, on it and one past it. The first boundary gives 4095, 4096
  // and 4097.
  for (std::size_t boundary = kBlock; boundary < fullLength; boundary += kBlock) {
    cuts.insert({boundary - 1, boundary, boundary + 1});
  }
  // 2749 is odd and a block is a power of two, so successive steps land at different offsets
  // within a block.
  for (std::size_t length = 0; length < fullLength; length += 2749) cuts.insert(length);
  // Drops fixed lengths that a small image does not reach, and the huge value that `fullLength -
  // 1` wraps to when the length is 0.
  std::erase_if(cuts, [&](std::size_t length) { return length >= fullLength; });
  return cuts;
}

TEST_F(RunTest, UnwritableStandardOutputFailsARunThatOtherwiseSucceeded) {
  testing::writePackage(path("whole.con"), samplePackage());
  PackagePlan damaged = samplePackage();
  damaged.entries[2].startBlock = 0xFFFFF0;
  testing::writePackage(path("damaged.con"), damaged);
  struct Case {
    const char* package;
    std::string err;
    std::map<std::string, std::string> tree;
  };
  // A run that has already failed prints its own line alone; the line about standard output
  // appears when nothing else went wrong. In both cases the files extracted so far stay.
  const std::vector<Case> cases = {
      {"whole.con", "standard output could not be written\n", kSampleTree},
      {"damaged.con", "damaged package: b\n", {{"d", "<dir>"}, {"d/a", "alpha"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    const std::string out = path(std::string(c.package) + ".out");
    const std::string packagePath = path(c.package);
    const std::vector<const char*> argv = {packagePath.c_str(), out.c_str()};
    RefusingBuffer refusing;
    std::ostream lost(&refusing);
    std::ostringstream err;
    EXPECT_EQ(run(argv, lost, err), 1);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(testing::readTree(out), c.tree);
  }
}

TEST_F(RunTest, TruncatedPackageEndsInAKnownOutcome) {
  const std::vector<SweepEntry> entries = sweepEntries();
  const Bytes full = builder::buildPackage(sweepPackage(entries));
  const std::string title = "Title 0000BEEF, 8 entries\n";
  const std::string package = path("pkg.con");

  const RunResult whole = runOnBytes(full, "pkg.con", "whole");
  ASSERT_EQ(whole.out, title + "Extracted to " + path("whole") + "\n");
  ASSERT_EQ(testing::readTree(path("whole")), treeAfter(entries, entries.size()));

  // How far each run got: a longer cut keeps the bytes of every shorter one, so it gets as far.
  std::size_t progress = 0;
  for (const std::size_t length : cutLengths(full.size())) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    // A folder per length, so that no file from an earlier cut can stand in for one this cut
    // should have written.
    const std::string out = path("out" + std::to_string(length));
    testing::writeBytes(package,
                        Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)));
    const RunResult result = runWith({package, out});
    // The last file's block ends the image, so no cut can be extracted whole.
    ASSERT_EQ(result.status, 1);

    // Stage at which the run stopped: 0 for a file too small, 1 for a bad table, 2 plus the
    // entry's index for a damaged file. Damage at `slot1.bin`, index 3, gives 5.
    std::size_t reached = 0;
    if (result.err == package + ": file too small\n") {
      EXPECT_LT(length, kBlock);
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(fs::exists(out));
    } else if (result.err == package + ": bad file table\n") {
      reached = 1;
      EXPECT_GE(length, kBlock);
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(fs::exists(out));
    } else {
      // Finds the entry by the name in the error line, which works because the names in the list
      // differ. Folders are passed over, as they have no contents to damage.
      const auto damaged = std::find_if(entries.begin(), entries.end(), [&](const SweepEntry& e) {
        return !e.entry.isDirectory && result.err == "damaged package: " + e.entry.name + "\n";
      });
      ASSERT_NE(damaged, entries.end()) << "unexpected line: " << result.err;
      const auto handled = static_cast<std::size_t>(damaged - entries.begin());
      reached = 2 + handled;
      EXPECT_EQ(result.out, title);
      EXPECT_EQ(testing::readTree(out), treeAfter(entries, handled));
    }
    // Cuts come in ascending order, so falling below an earlier stage means that more bytes led to
    // less being done.
    EXPECT_GE(reached, progress);
    progress = std::max(progress, reached);
  }
}

// The progress line on a pseudo-terminal of the test's own, redrawn every millisecond.

// Three thousand files of a block each, 12 MiB in all, and a last one whose blocks lie outside:
// a run long enough to be drawn many times over, and ending in a line of its own.
PackagePlan manyFilesPackage() {
  PackagePlan package = builder::conPackage();
  // 3000 blocks of 4096 bytes are 12,288,000 bytes, about 11.7 MiB, which the tests expect to see
  // drawn as `12 MiB`.
  for (std::uint32_t i = 0; i < 3000; ++i) {
    package.entries.push_back(file("f" + std::to_string(i), patternBytes(kBlock, i)));
  }
  package.entries.push_back(file("last", "z"));
  package.entries.back().startBlock = 0xFFFFF0;
  return package;
}

struct TerminalRun {
  RunResult result;                // `err` is every byte the terminal got
  std::vector<std::string> drawn;  // the texts drawn, each between "\r" and "\x1B[K"
  std::string afterLastErase;      // everything after the last "\r\x1B[K"
};

constexpr std::string_view kErase = "\r\x1B[K";

// The texts drawn: every piece that a carriage return begins and a clearing ends, up to the last
// erasing.
std::vector<std::string> drawnTexts(std::string_view bytes) {
  std::vector<std::string> texts;
  for (std::size_t at = bytes.find('\r'); at != std::string_view::npos;
       at = bytes.find('\r', at + 1)) {
    const std::size_t end = bytes.find("\x1B[K", at);
    if (end == std::string_view::npos) break;
    // In an erasing the clearing follows the return at once, so `end` is `at + 1` and no empty
    // text is added.
    if (end > at + 1) texts.emplace_back(bytes.substr(at + 1, end - at - 1));
  }
  return texts;
}

class ProgressLineTest : public RunTest {
 protected:
  ProgressLineTest() { testing::writePackage(path("pkg.con"), manyFilesPackage()); }

  RunResult throughAPipe(const std::string& outputFolder) {
    return runWith({path("pkg.con"), path(outputFolder)});
  }

  TerminalRun onATerminal(unsigned short columns, const std::string& outputFolder,
                          std::chrono::milliseconds threshold = std::chrono::milliseconds(0)) {
    testing::PseudoTerminal terminal(columns);
    // Declared after `terminal`, so it is destroyed before the terminal whose descriptor it was
    // made on.
    const std::unique_ptr<platform::StatusTerminal> status =
        platform::terminalOn(terminal.descriptor());
    // A fatal assertion needs a function that returns nothing, so this one can only record the
    // failure.
    EXPECT_NE(status, nullptr);
    const ProgressSettings progress{status.get(), threshold, std::chrono::milliseconds(1)};
    const std::string package = path("pkg.con");
    const std::string output = path(outputFolder);
    const std::vector<const char*> argv = {package.c_str(), output.c_str()};
    std::ostringstream out;
    const RunOptions options{.errShown = TextShown::ControlBytesEscaped};
    TerminalRun seen;
    // The error stream and the progress line share one terminal, so the bytes read back show their
    // true order.
    seen.result.status = run(argv, out, terminal.stream(), options, progress);
    seen.result.out = out.str();
    seen.result.err = terminal.closeAndRead();
    seen.drawn = drawnTexts(seen.result.err);
    // The last erasing divides progress from the closing line. Without one, everything received
    // counts as coming after it.
    const std::size_t lastErase = seen.result.err.rfind(kErase);
    seen.afterLastErase = lastErase == std::string::npos
                              ? seen.result.err
                              : seen.result.err.substr(lastErase + kErase.size());
    return seen;
  }
};

TEST_F(ProgressLineTest, DrawnOnATerminalAndErasedBeforeTheLastLine) {
  const RunResult piped = throughAPipe("piped");
  ASSERT_EQ(piped.err, "damaged package: last\n");
  const TerminalRun shown = onATerminal(80, "shown");
  ASSERT_FALSE(shown.drawn.empty()) << ::testing::PrintToString(shown.result.err);
  for (const std::string& text : shown.drawn) {
    SCOPED_TRACE(text);
    // One less than the width, which keeps the last column free.
    EXPECT_LE(text.size(), 79u);
    EXPECT_TRUE(std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7F; }));
    EXPECT_TRUE(text.starts_with("  "));
    EXPECT_NE(text.find(" of 12 MiB"), std::string::npos);
  }
  EXPECT_NE(shown.drawn.back().find(" of 3,000 files"), std::string::npos) << shown.drawn.back();
  // The erasing must stand directly before the error, otherwise the message would be written over
  // a drawn line.
  EXPECT_TRUE(shown.result.err.ends_with(std::string(kErase) + piped.err));
  EXPECT_EQ(shown.afterLastErase, piped.err);
  EXPECT_EQ(shown.result.out, piped.out);
  EXPECT_EQ(shown.result.status, piped.status);
  EXPECT_EQ(testing::readTree(path("shown")), testing::readTree(path("piped")));
}

TEST_F(ProgressLineTest, TwentyColumnsGetALineThatFits) {
  const TerminalRun narrow = onATerminal(20, "narrow");
  ASSERT_FALSE(narrow.drawn.empty()) << ::testing::PrintToString(narrow.result.err);
  for (const std::string& text : narrow.drawn) {
    SCOPED_TRACE(text);
    EXPECT_LE(text.size(), 19u);
    EXPECT_TRUE(text.ends_with(" of 12 MiB"));
  }
  EXPECT_EQ(narrow.afterLastErase, "damaged package: last\n");
}

TEST_F(ProgressLineTest, NoLineWithoutAWidthOrBeforeTheThreshold) {
  const RunResult piped = throughAPipe("piped");
  struct Case {
    const char* what;
    unsigned short columns;
    std::chrono::milliseconds threshold;
  };
  const std::vector<Case> cases = {
      {"a new terminal's width of 0", 0, std::chrono::milliseconds(0)},
      {"a run shorter than the threshold", 80, std::chrono::hours(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TerminalRun quiet = onATerminal(c.columns, c.what, c.threshold);
    // Equality with the piped run also shows that no erase sequence was sent when nothing had been
    // drawn.
    EXPECT_EQ(quiet.result.err, piped.err);
    EXPECT_EQ(quiet.result.out, piped.out);
    EXPECT_EQ(quiet.result.status, 1);
  }
}

}  // namespace
}  // namespace zelk
