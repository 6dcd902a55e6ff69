// What `zelk verify` says of a package, from findings made by hand: every kind of problem line,
// their order, each form of the package's last line, and the JSON object, compared parsed. The
// paths are those of a real package's entries, as `zelk list` shows them.
#include "tool/zelk_verify.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/reader_oracle.h"
#include "tool/zelk_test_support.h"

namespace zelk {
namespace {

using builder::directory;
using builder::file;

// Slots 0 to 4: d/, d/a, d/b, c and a name with an escape character in it.
builder::Bytes packageBytes() {
  builder::PackagePlan plan = builder::conPackage();
  // The 0 after the contents names the parent's slot, which puts "a" and "b" in "d"; the two files
  // without it lie at the top.
  plan.entries = {directory("d"), file("a", "x", 0), file("b", "y", 0), file("c", "z"),
                  file("e\x1B", "w")};
  return builder::buildPackage(plan);
}

// Pairs reports filled in by hand with one real package. The package supplies only the paths for
// the slots a report names; its blocks are not checked here, so a report may claim damage that the
// package does not have.
class VerifyWords : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members below dereference the package and the entries without a test of their own. A
    // fatal failure in SetUp keeps googletest from running the test body, so they are reached only
    // when both exist.
    ASSERT_EQ(loaded_.status, LoadStatus::Accepted);
    entries_ = readFileTable(*loaded_.package);
    ASSERT_TRUE(entries_.has_value());
  }

  // Every file of the package good, on a CON package whose signature holds.
  static VerifyReport good() {
    VerifyReport report;
    report.headerHashGood = true;
    report.topHashGood = true;
    report.signature = SignatureState::Good;
    // Slot 0 is the folder and is left out, as a report lists files only. Position and slot
    // therefore differ by one: files[2] is slot 3, "c", and files[3] is slot 4, the name with the
    // escape character.
    report.files = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
    // Not counted from the package, just a number that has to come out again in the last line.
    report.blocksChecked = 6;
    return report;
  }

  std::string words(const VerifyReport& report, VerifyCommandOptions options = {}) const {
    std::ostringstream stream;
    OutputLines out(stream);
    // "p.con" is no file on disk; the path is only printed.
    const PackageAtHand at{"p.con", *loaded_.package, *entries_};
    EXPECT_TRUE(appendVerifyLines(at, report, options, out));
    // Text may still be held in `out` until the flush, so the stream is read after it.
    EXPECT_TRUE(out.flush());
    return stream.str();
  }

  std::vector<testing::JsonValue> json(const VerifyReport& report) const {
    VerifyCommandOptions options;
    options.json = true;
    return testing::parsedLines(words(report, options));
  }

  // Members are initialized in the order declared, and loaded_ is made from bytes_, so bytes_ has
  // to stay first.
  builder::Bytes bytes_ = packageBytes();
  LoadOutcome loaded_ = oracle::loadBytes(bytes_);
  std::optional<EntryList> entries_;
};

// A JSON value written in the test, parsed.
testing::JsonValue parsed(const std::string& value) {
  // The value is wrapped in an object because the helper parses whole lines, then taken out again
  // as that object's first value.
  return testing::expectedLines({R"({"v":)" + value + "}"}).at(0).values.at(0);
}

constexpr std::string_view kLiveLast =
    "p.con: verified (4 files, 6 blocks; signature not checked: LIVE and PIRS packages are "
    "signed with a key no package holds)\n";

// Whole outputs are compared, so each case fixes the wording, the order and the absence of further
// lines. The reports start as copies of a good one with the named findings changed.
TEST_F(VerifyWords, ProblemLinesInTheirOrderThenThePackagesLine) {
  struct Case {
    std::string what;
    VerifyReport report;
    std::string lines;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"all good", good(), "p.con: verified (4 files, 6 blocks; console signature good)\n"});
  VerifyReport live = good();
  live.signature = SignatureState::NotCheckable;
  cases.push_back({"LIVE, good", live, std::string(kLiveLast)});
  VerifyReport header = good();
  header.headerHashGood = false;
  cases.push_back({"header hash", header,
                   "p.con: header hash does not match\n"
                   "p.con: not verified (header hash does not match)\n"});
  VerifyReport oneTable = live;
  // Level, first block, last block, both ends included. A level 0 table covers 170 blocks, so the
  // second one covers 170 to 2 * 170 - 1 = 339.
  oneTable.badTables = {{0, 170, 339}};
  oneTable.files[2].chain = {ChainState::Damaged, 170};
  cases.push_back({"one table", oneTable,
                   "p.con: hash table does not match (level 0, data blocks 170 to 339)\n"
                   "p.con: c: damaged at block 170\n"
                   "p.con: not verified (1 hash table does not match; 1 of 4 files damaged)\n"});
  VerifyReport table = good();
  // The problem line says how the chain failed; the last line says "damaged" for every state but
  // Ok.
  table.fileTable = {ChainState::Unreadable, 9};
  cases.push_back({"file table", table,
                   "p.con: file table: unreadable at block 9\n"
                   "p.con: not verified (file table damaged)\n"});
  // All findings at once, which pins their order: hashes, tables from the report in turn,
  // signature, file table, files.
  VerifyReport all = good();
  all.headerHashGood = false;
  all.topHashGood = false;
  // Two tables bring out the plural in the last line. A level 1 table covers 170 * 170 = 28,900
  // blocks, hence 0 to 28899.
  all.badTables = {{0, 0, 169}, {1, 0, 28899}};
  all.signature = SignatureState::Bad;
  all.fileTable = {ChainState::Looping, 3};
  all.files[0].chain = {ChainState::Damaged, 5};
  // Block 0 is a real block number and has to be printed like the others.
  all.files[1].chain = {ChainState::Looping, 0};
  // files[2] stays good, so the count is 3 of 4. This block lies far outside the small package,
  // which does no harm as the number is only printed.
  all.files[3].chain = {ChainState::Unreadable, 4913000};
  cases.push_back({"everything", all,
                   "p.con: header hash does not match\n"
                   "p.con: top hash does not match\n"
                   "p.con: hash table does not match (level 0, data blocks 0 to 169)\n"
                   "p.con: hash table does not match (level 1, data blocks 0 to 28899)\n"
                   "p.con: console signature does not match\n"
                   "p.con: file table: chain repeats block 3\n"
                   "p.con: d/a: damaged at block 5\n"
                   "p.con: d/b: chain repeats block 0\n"
                   "p.con: e\x1B: unreadable at block 4913000\n"
                   "p.con: not verified (header hash does not match; top hash does not match; "
                   "2 hash tables do not match; console signature does not match; file table "
                   "damaged; 3 of 4 files damaged)\n"});
  // Nothing else is said of a package whose tree cannot cover it, whatever else was set.
  VerifyReport beyond = all;
  // Starts from the report with everything wrong, so that a finding which slipped through would
  // show up.
  beyond.beyondTreeCover = true;
  cases.push_back({"beyond the tree's cover", beyond,
                   "p.con: allocated block count beyond what the hash tree can cover\n"
                   "p.con: not verified (allocated block count beyond what the hash tree can "
                   "cover)\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(words(c.report), c.lines);
  }
}

// On a terminal the package's path and the entry's are escaped as `zelk list` escapes them.
TEST_F(VerifyWords, PathsAreEscapedOnATerminal) {
  VerifyReport report = good();
  report.files[3].chain = {ChainState::Damaged, 2};
  VerifyCommandOptions terminal;
  terminal.outShown = TextShown::ControlBytesEscaped;
  // The doubled backslash stands for four printed characters, \x1B, where the default options
  // above let the raw byte through.
  EXPECT_EQ(words(report, terminal),
            "p.con: e\\x1B: damaged at block 2\np.con: not verified (1 of 4 files damaged)\n");
}

TEST_F(VerifyWords, QuietSaysNothing) {
  VerifyReport report = good();
  // Something has to be wrong here: the silence then covers the problem lines as well as the last
  // line.
  report.headerHashGood = false;
  VerifyCommandOptions quiet;
  quiet.quiet = true;
  EXPECT_EQ(words(report, quiet), "");
}

TEST_F(VerifyWords, JsonGivesEveryFindingAndEveryFile) {
  VerifyReport report = good();
  report.badTables = {{0, 170, 339}};
  report.signature = SignatureState::Bad;
  report.fileTable = {ChainState::Damaged, 2};
  report.files[1].chain = {ChainState::Looping, 7};
  // This count and the ranges below have no line in the text form; only the JSON object carries
  // them.
  report.unreferencedBad = 3;
  // The third group of 170 blocks: 2 * 170 = 340 to 3 * 170 - 1 = 509.
  report.copyRuleDiffers = {{340, 509}};
  EXPECT_EQ(json(report), testing::expectedLines({
                              R"({"package":"p.con","verified":false,"header_hash":"good",)"
                              R"("top_hash":"good","tables_bad":[{"level":0,"first_block":170,)"
                              R"("last_block":339}],"signature":"bad","file_table":)"
                              R"({"verdict":"damaged","block":2},"files":[)"
                              R"({"index":1,"path":"d/a","verdict":"ok","block":null},)"
                              R"({"index":2,"path":"d/b","verdict":"looping","block":7},)"
                              R"({"index":3,"path":"c","verdict":"ok","block":null},)"
                              R"({"index":4,"path":"e\u001b","verdict":"ok","block":null}],)"
                              R"("blocks_checked":6,"unreferenced_bad":3,)"
                              R"("copy_rule_differs":[{"first_block":340,"last_block":509}]})",
                          }));
  // Covers the words the first report leaves out: bad hashes, a signature that cannot be checked,
  // and damaged and unreadable chains.
  VerifyReport live = good();
  live.headerHashGood = false;
  live.topHashGood = false;
  live.signature = SignatureState::NotCheckable;
  live.files[0].chain = {ChainState::Damaged, 1};
  live.files[2].chain = {ChainState::Unreadable, 8};
  const std::vector<testing::JsonValue> lines = json(live);
  ASSERT_EQ(lines.size(), 1u);
  const testing::JsonValue& line = lines[0];
  EXPECT_EQ(*line.find("verified"), parsed("false"));
  EXPECT_EQ(*line.find("header_hash"), parsed(R"("bad")"));
  EXPECT_EQ(*line.find("top_hash"), parsed(R"("bad")"));
  EXPECT_EQ(*line.find("signature"), parsed(R"("not_checkable")"));
  // A good chain has null for its block, since 0 would read as the file table's or a file's first
  // block.
  EXPECT_EQ(*line.find("file_table"), parsed(R"({"verdict":"ok","block":null})"));
  EXPECT_EQ(*line.find("files"),
            parsed(R"([{"index":1,"path":"d/a","verdict":"damaged","block":1},)"
                   R"({"index":2,"path":"d/b","verdict":"ok","block":null},)"
                   R"({"index":3,"path":"c","verdict":"unreadable","block":8},)"
                   R"({"index":4,"path":"e\u001b","verdict":"ok","block":null}])"));
}

TEST_F(VerifyWords, JsonBeyondTheTreesCoverIsAnError) {
  VerifyReport report = good();
  report.beyondTreeCover = true;
  // The whole object is compared, so neither "files" nor any hash member may appear beside the
  // error.
  EXPECT_EQ(json(report),
            testing::expectedLines({R"({"package":"p.con","verified":false,)"
                                    R"("error":"allocated block count beyond what the hash )"
                                    R"(tree can cover"})"}));
}

// A table of thousands of files makes a line far longer than a piece of standard output: it is
// passed on in pieces and must still be one well-formed line, every file in it once.
TEST(VerifyWordsAtLength, ALongJsonLineIsOneLine) {
  builder::PackagePlan plan = builder::livePackage();
  for (int i = 0; i < 3000; ++i) plan.entries.push_back(file("f" + std::to_string(i), ""));
  const builder::Bytes bytes = builder::buildPackage(plan);
  const LoadOutcome loaded = oracle::loadBytes(bytes);
  ASSERT_EQ(loaded.status, LoadStatus::Accepted);
  const std::optional<EntryList> entries = readFileTable(*loaded.package);
  ASSERT_TRUE(entries.has_value());
  VerifyReport report;
  // Takes the slots from the table as read, which gives them in rising order, as the path lookup
  // needs.
  for (const FileEntry& entry : *entries) {
    report.files.push_back({static_cast<std::size_t>(entry.index), {}});
  }
  // Puts the one finding in the last file, so it has to survive all the pieces passed on before
  // it.
  report.files.back().chain = {ChainState::Damaged, 1};
  std::ostringstream stream;
  OutputLines out(stream);
  VerifyCommandOptions options;
  options.json = true;
  ASSERT_TRUE(appendVerifyLines({"p", *loaded.package, *entries}, report, options, out));
  ASSERT_TRUE(out.flush());
  const std::string text = stream.str();
  // Guards the test itself: a short line might never be split. At some 58 bytes a file, 3000 files
  // make about 170,000 bytes, well over 65,536.
  ASSERT_GT(text.size(), std::size_t{64} * 1024);
  const std::vector<testing::JsonValue> lines = testing::parsedLines(text);
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<testing::JsonValue>& files = lines[0].find("files")->elements;
  ASSERT_EQ(files.size(), 3000u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].find("path")->string, "f" + std::to_string(i));
  }
  EXPECT_EQ(files.back().find("verdict")->string, "damaged");
  // The last member comes from the part written after the files, so the object was finished and
  // not cut off.
  EXPECT_EQ(lines[0].keys.back(), "copy_rule_differs");
}

}  // namespace
}  // namespace zelk
