// `zelk extract --keep-going`, `-k`, `--skip-old-files` and `--json`, over packages made by the
// builder, into folders that may hold something already: each case by the parallel walk and by
// the one-by-one walk, which must agree in tree, lines and status, and its records compared as
// parsed JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "builder/package_builder.h"
#include "extract/extract_walk.h"
#include "extract/planned_package_test.h"
#include "tests/support/test_support.h"
#include "tool/zelk_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using Tree = std::map<std::string, std::string>;

// A damaged file, a folder whose name is unsafe with a file beneath it, a file where a folder
// must go with a file beneath that folder, and files before, between and after them.
builder::PackagePlan failingPackage() {
  // The third argument of file() is the index of the entry's folder in this same list, so
  // inner.txt (2) lies in bad..dir and under.txt (5) in clash. Adding or moving an entry shifts
  // those indexes, the count of 8 in the title line and the JSON records, which follow this order.
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {
      file("readme.txt", "read me\n"),     // 0
      testing::damagedFile("broken.bin"),  // 1
      directory("bad..dir"),               // 2
      file("inner.txt", "inner", 2),       // 3
      file("clash", "a file"),             // 4
      directory("clash"),                  // 5
      file("under.txt", "under", 5),       // 6
      file("last.txt", "last"),            // 7
  };
  return plan;
}

// Files over a canary file and a canary folder that the folder holds before the run, a path
// written twice by the run, and a second entry at the canary file's path.
builder::PackagePlan oldFilesPackage() {
  // a.txt stands first and last so that a run with --keep-going shows whether entry 5 is judged by
  // what lay there before the run. twice.txt has no canary, so its second entry may replace the
  // first even under -k.
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {
      file("a.txt", "new a"),       // 0: over the canary file
      file("d", "new d"),           // 1: over the canary folder
      file("twice.txt", "first"),   // 2
      file("twice.txt", "second"),  // 3: written by the run already
      file("b.txt", "new b"),       // 4
      file("a.txt", "again"),       // 5: the canary file's path once more
  };
  return plan;
}

// The contents "<dir>" mark a folder, both in makeTree and in the trees compared with
// testing::readTree. d/x shows that what lies in the folder survives a failed write of the file d.
const Tree kCanaries = {{"a.txt", "old a"}, {"d", "<dir>"}, {"d/x", "old x"}};

// Rows fill this in by position, so a new field belongs at the end with a default, as json has;
// put between the others it would shift the values of the rows.
struct Case {
  std::string what;
  bool oldFiles;  // the package and the canaries; otherwise the failing package, into nothing
  std::vector<std::string> options;
  std::string err;      // OUT for the output folder
  // An empty text expects the title line alone, as when a failure ends a run without --keep-going.
  std::string closing;  // the last line on standard output, OUT for the folder; none: no line
  Tree tree;
  int status;
  // Left empty, the row is passed over by JsonRecordsByBothWalks, and its text run is still
  // checked.
  std::vector<std::string> json = {};  // with --json added: the records, OUT for the folder
};

// The closing totals count chosen entries, not paths on disk. Of the failing package's 8 entries,
// broken.bin, bad..dir, inner.txt and under.txt are lost, which leaves 4: readme.txt, the file
// clash, the folder clash and last.txt. Excluding bad..dir drops inner.txt with it, so with
// broken.bin and under.txt also excluded the same 4 are the whole choice: 4 of 4, status 0.
std::vector<Case> judgedCases() {
  const std::string unsafe = "unsafe entry name in package: bad..dir\n";
  const std::string damaged = "damaged package: broken.bin\n";
  // Four entries count as extracted, yet three paths stand here: the folder clash is reported as a
  // folder while the file clash keeps its path, and the failure shows when under.txt has to go
  // beneath it.
  const Tree failingTree = {{"readme.txt", "read me\n"}, {"clash", "a file"}, {"last.txt", "last"}};
  // a.txt is written by entry 0 as "new a" and by entry 5 as "again"; twice.txt ends as its later
  // entry. The file d can't replace the canary folder, so 5 of 6 entries count and d/x stays.
  const Tree replacedTree = {{"a.txt", "again"},
                             {"d", "<dir>"},
                             {"d/x", "old x"},
                             {"b.txt", "new b"},
                             {"twice.txt", "second"}};
  // Both a.txt entries and d meet something that was there before the run, which leaves 3 of 6
  // extracted under -k --keep-going. With --skip-old-files the same tree comes out, but those
  // three count as extracted: 6 of 6, status 0.
  const Tree kept = {{"a.txt", "old a"},
                     {"d", "<dir>"},
                     {"d/x", "old x"},
                     {"b.txt", "new b"},
                     {"twice.txt", "second"}};
  return {
      {"without --keep-going the first failure ends the run",
       false,
       {"--strip-components=0"},
       damaged,
       "",
       {{"readme.txt", "read me\n"}},
       1,
       {R"({"path":"readme.txt","kind":"file","size":8,"outcome":"written"})",
        R"({"path":"broken.bin","kind":"file","size":1,"outcome":"damaged",)" +
            std::string(R"("line":"damaged package: broken.bin"})"),
        R"({"path":"bad..dir/","kind":"folder","size":0,"outcome":"not-reached"})",
        R"({"path":"bad..dir/inner.txt","kind":"file","size":5,"outcome":"not-reached"})",
        R"({"path":"clash","kind":"file","size":6,"outcome":"not-reached"})",
        R"({"path":"clash/","kind":"folder","size":0,"outcome":"not-reached"})",
        R"({"path":"clash/under.txt","kind":"file","size":5,"outcome":"not-reached"})",
        R"({"path":"last.txt","kind":"file","size":4,"outcome":"not-reached"})",
        R"({"extracted":1,"entries":8,"status":1})"}},
      {"--keep-going past a damaged file, an unsafe folder and a file where a folder goes",
       false,
       {"--keep-going"},
       damaged + unsafe + "can't write OUT/clash/under.txt\n",
       "Extracted 4 of 8 entries to OUT",
       failingTree,
       1,
       {R"({"path":"readme.txt","kind":"file","size":8,"outcome":"written"})",
        R"({"path":"broken.bin","kind":"file","size":1,"outcome":"damaged",)" +
            std::string(R"("line":"damaged package: broken.bin"})"),
        R"({"path":"bad..dir/","kind":"folder","size":0,"outcome":"unsafe-name",)" +
            std::string(R"("line":"unsafe entry name in package: bad..dir"})"),
        R"({"path":"bad..dir/inner.txt","kind":"file","size":5,"outcome":"not-reached"})",
        R"({"path":"clash","kind":"file","size":6,"outcome":"written"})",
        R"({"path":"clash/","kind":"folder","size":0,"outcome":"folder"})",
        R"({"path":"clash/under.txt","kind":"file","size":5,"outcome":"cant-write",)" +
            std::string(R"("line":"can't write OUTSEPclashSEPunder.txt"})"),
        R"({"path":"last.txt","kind":"file","size":4,"outcome":"written"})",
        R"({"extracted":4,"entries":8,"status":1})"}},
      {"--keep-going with every entry extracted",
       false,
       {"--keep-going", "--exclude=bad..dir", "--exclude=broken.bin", "--exclude=under.txt"},
       "",
       "Extracted 4 of 4 entries to OUT",
       failingTree,
       0},
      {"existing files are replaced by default",
       true,
       {"--strip-components=0"},
       "can't write OUT/d\n",
       "",
       {{"a.txt", "new a"}, {"d", "<dir>"}, {"d/x", "old x"}},
       1},
      {"--keep-going replaces, and a folder where a file goes fails",
       true,
       {"--keep-going"},
       "can't write OUT/d\n",
       "Extracted 5 of 6 entries to OUT",
       replacedTree,
       1},
      {"-k: the canary file is kept, and the run stops there",
       true,
       {"-k"},
       "exists: OUT/a.txt\n",
       "",
       kCanaries,
       1,
       {R"({"path":"a.txt","kind":"file","size":5,"outcome":"exists",)" +
            std::string(R"("line":"exists: OUTSEPa.txt"})"),
        R"({"path":"d","kind":"file","size":5,"outcome":"not-reached"})",
        R"({"path":"twice.txt","kind":"file","size":5,"outcome":"not-reached"})",
        R"({"path":"twice.txt","kind":"file","size":6,"outcome":"not-reached"})",
        R"({"path":"b.txt","kind":"file","size":5,"outcome":"not-reached"})",
        R"({"path":"a.txt","kind":"file","size":5,"outcome":"not-reached"})",
        R"({"extracted":0,"entries":6,"status":1})"}},
      {"-k --keep-going: each entry at a kept path fails, a path the run wrote is written again",
       true,
       {"--keep-old-files", "--keep-going"},
       "exists: OUT/a.txt\nexists: OUT/d\nexists: OUT/a.txt\n",
       "Extracted 3 of 6 entries to OUT",
       kept,
       1,
       {R"({"path":"a.txt","kind":"file","size":5,"outcome":"exists",)" +
            std::string(R"("line":"exists: OUTSEPa.txt"})"),
        R"({"path":"d","kind":"file","size":5,"outcome":"exists","line":"exists: OUTSEPd"})",
        R"({"path":"twice.txt","kind":"file","size":5,"outcome":"written"})",
        R"({"path":"twice.txt","kind":"file","size":6,"outcome":"written"})",
        R"({"path":"b.txt","kind":"file","size":5,"outcome":"written"})",
        R"({"path":"a.txt","kind":"file","size":5,"outcome":"exists",)" +
            std::string(R"("line":"exists: OUTSEPa.txt"})"),
        R"({"extracted":3,"entries":6,"status":1})"}},
      {"--skip-old-files keeps the canaries without a line",
       true,
       {"--skip-old-files"},
       "",
       "Extracted to OUT",
       kept,
       0,
       {R"({"path":"a.txt","kind":"file","size":5,"outcome":"skipped"})",
        R"({"path":"d","kind":"file","size":5,"outcome":"skipped"})",
        R"({"path":"twice.txt","kind":"file","size":5,"outcome":"written"})",
        R"({"path":"twice.txt","kind":"file","size":6,"outcome":"written"})",
        R"({"path":"b.txt","kind":"file","size":5,"outcome":"written"})",
        R"({"path":"a.txt","kind":"file","size":5,"outcome":"skipped"})",
        R"({"extracted":6,"entries":6,"status":0})"}},
      {"--skip-old-files --keep-going counts skipped files as extracted",
       true,
       {"--skip-old-files", "--keep-going"},
       "",
       "Extracted 6 of 6 entries to OUT",
       kept,
       0},
  };
}

// The search resumes behind the inserted text, so a replacement that contains the token isn't
// replaced again. Turning "/" into "/" in native() would otherwise loop without end, as would a
// folder path with OUT in it. The token must not be empty, since an empty one is found at every
// position.
std::string replaced(std::string text, std::string_view token, const std::string& by) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
    text.replace(at, token.size(), by);
    // For "OUT/a" with "/tmp/x" in place of OUT, `at` moves from 0 to 6 and the next search starts
    // at "/a".
    at += by.size();
  }
  return text;
}

// OUT must not appear in an expected text for another reason, since each occurrence becomes the
// folder. The folder goes in as given, so a caller that builds JSON has to escape it first.
std::string withFolder(const std::string& text, const std::string& folder) {
  return replaced(text, "OUT", folder);
}

// Paths in lines as the system writes them: its own separator.
std::string native(const std::string& text) {
  // preferred_separator is a wide character on Windows, hence the cast before it goes into a
  // narrow string. Where it is "/" already, the text comes back unchanged.
  return replaced(text, "/", std::string(1, static_cast<char>(fs::path::preferred_separator)));
}

// Builds on disk what a Tree describes. An empty tree creates nothing, not even `root`.
void makeTree(const fs::path& root, const Tree& tree) {
  for (const auto& [path, contents] : tree) {
    if (contents == "<dir>") {
      fs::create_directories(root / path);
    } else {
      // A file's folders are made here as well, so a tree may list d/x without an entry for d.
      fs::create_directories((root / path).parent_path());
      testing::writeBytes(root / path, std::vector<std::uint8_t>(contents.begin(), contents.end()));
    }
  }
}

// GoogleTest builds a fixture object for each test, so each one gets its own temporary directory
// with both packages written afresh, and a folder name such as out0 can't meet that of another
// test.
class ZelkExtractJudged : public ::testing::Test {
 protected:
  ZelkExtractJudged() {
    testing::writePackage(dir_ / "failing.con", failingPackage());
    testing::writePackage(dir_ / "old.con", oldFilesPackage());
  }

  // The case's command line into a fresh folder, which holds the canaries when the case has them.
  testing::ZelkResult runCase(const Case& c, const fs::path& folder, bool oneByOne,
                              bool json) const {
    // This has to come before the run: what lies in the folder at that time is what -k and
    // --skip-old-files treat as old. For the failing package the folder isn't made here, so the
    // run has to create it.
    if (c.oldFiles) makeTree(folder, kCanaries);
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Added to the case's own options, so the text run and the JSON run of a row differ in this
    // option alone.
    if (json) args.emplace_back("--json");
    args.push_back((dir_ / (c.oldFiles ? "old.con" : "failing.con")).string());
    args.push_back(folder.string());
    ZelkOptions options;
    // Four workers give the parallel walk the chance to finish files out of table order; the lines
    // and records are still expected in that order.
    options.extract.workers = oneByOne ? 1 : 4;
    options.extract.walk = oneByOne ? &extractEntriesInTableOrder : &extractEntries;
    return testing::runZelkWith(args, options);
  }

  // Holds the packages and the output folders of a test. As a member it is constructed before the
  // constructor's body writes into it.
  testing::TempDir dir_;
};

// The walks aren't merely compared with one another: each has to give the row's own lines, tree
// and status, so a mistake common to both shows as well.
TEST_F(ZelkExtractJudged, EachCaseByBothWalks) {
  int runs = 0;
  for (const Case& c : judgedCases()) {
    SCOPED_TRACE(c.what);
    for (const bool oneByOne : {false, true}) {
      SCOPED_TRACE(oneByOne ? "one by one" : "in parallel");
      // The counter gives each run a folder of its own. Were the second walk to share the first
      // one's, it would meet the files already written there, and a -k row would report more paths
      // as existing.
      const fs::path folder = dir_ / ("out" + std::to_string(runs++));
      const testing::ZelkResult result = runCase(c, folder, oneByOne, false);
      const std::string folderText = folder.string();
      // native() comes first, while OUT is still a token: it changes the slashes of the expected
      // line, and the folder then goes in exactly as folder.string() gives it.
      EXPECT_EQ(result.err, withFolder(native(c.err), folderText));
      // The title line counts the package's whole table, so the row with --exclude still expects 8
      // entries here although its closing line says 4 of 4.
      std::string out = c.oldFiles ? "Title 4D5307E6, 6 entries\n" : "Title 4D5307E6, 8 entries\n";
      if (!c.closing.empty()) out += withFolder(c.closing, folderText) + "\n";
      EXPECT_EQ(result.out, out);
      EXPECT_EQ(result.status, c.status);
      // Comparing the whole tree also catches what should not be there, such as a leftover of
      // broken.bin.
      EXPECT_EQ(testing::readTree(folder), c.tree);
    }
  }
}

TEST_F(ZelkExtractJudged, JsonRecordsByBothWalks) {
  int runs = 0;
  for (const Case& c : judgedCases()) {
    if (c.json.empty()) continue;
    SCOPED_TRACE(c.what);
    for (const bool oneByOne : {false, true}) {
      SCOPED_TRACE(oneByOne ? "one by one" : "in parallel");
      const fs::path folder = dir_ / ("json" + std::to_string(runs++));
      const testing::ZelkResult result = runCase(c, folder, oneByOne, true);
      // With --json a failure's text travels in the record's "line", so standard error stays empty
      // even for rows whose status is 1.
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, c.status);
      // The folder goes inside JSON strings, where a backslash of a Windows path has to be
      // escaped; put in raw, the expected record would not parse or would name another path.
      const std::string escaped = testing::jsonEscaped(folder.string());
      // SEP stands for the system's separator within the "line" texts. native() would not do here,
      // since it would also turn the slashes of "path", which the records keep as "/".
      const std::string separator =
          testing::jsonEscaped(std::string(1, static_cast<char>(fs::path::preferred_separator)));
      // Sized up front, because transform writes through begin() and adds no elements.
      std::vector<std::string> expected(c.json.size());
      std::transform(c.json.begin(), c.json.end(), expected.begin(), [&](const std::string& line) {
        return replaced(withFolder(line, escaped), "SEP", separator);
      });
      EXPECT_EQ(testing::parsedLines(result.out), testing::expectedLines(expected));
      // --json changes the report, not the work: the tree is the one the text run has to give.
      EXPECT_EQ(testing::readTree(folder), c.tree);
    }
  }
}

// Two failures that belong to no entry. A package that can't be opened gives a single record
// without totals, while a member that names nothing gets its record between those of the entries
// and the totals.
TEST_F(ZelkExtractJudged, JsonForAPackageNotReadAndAMemberThatNamesNothing) {
  const testing::ZelkResult missing = testing::runZelkWith(
      {"extract", "--json", (dir_ / "missing.con").string(), (dir_ / "m").string()});
  EXPECT_EQ(missing.err, "");
  EXPECT_EQ(missing.status, 1);
  const std::string package = testing::jsonEscaped((dir_ / "missing.con").string());
  EXPECT_EQ(testing::parsedLines(missing.out),
            testing::expectedLines({R"({"package":")" + package + R"(","error":"can't open"})"}));
  // A package that can't be opened leaves no output folder behind.
  EXPECT_FALSE(fs::exists(dir_ / "m"));

  // The totals count chosen entries: b.txt is the one entry chosen, so they read 1 of 1 although
  // the table has 6. The status is 1 all the same, because of nope.
  const testing::ZelkResult unmatched =
      testing::runZelkWith({"extract", "--json", "--keep-going", (dir_ / "old.con").string(),
                            (dir_ / "u").string(), "b.txt", "nope"});
  EXPECT_EQ(unmatched.err, "");
  EXPECT_EQ(unmatched.status, 1);
  EXPECT_EQ(testing::parsedLines(unmatched.out),
            testing::expectedLines({
                R"({"path":"b.txt","kind":"file","size":5,"outcome":"written"})",
                R"({"member":"nope","error":"not in the package"})",
                R"({"extracted":1,"entries":1,"status":1})",
            }));
  EXPECT_EQ(testing::readTree(dir_ / "u"), (Tree{{"b.txt", "new b"}}));
}

// A table that loops lists its entries again and again: a failure among them has one line, and
// its repeats, as often as the table lists them, are records without one.
TEST_F(ZelkExtractJudged, AFailureATableRepeatsIsToldOnce) {
  builder::PackagePlan looping = builder::conPackage();
  looping.entries = {file("a", "1"), file("b..c", "2")};
  // One table block holds both entries and leads back to block 0, while the block count says 3.
  // Reading it lists a and b..c three times: 6 entries, of which the 3 listings of a count as
  // extracted.
  looping.tableBlocks = 1;
  looping.tableLoopsTo = 0;
  looping.fileTableBlockCount = 3;
  testing::writePackage(dir_ / "looping.con", looping);
  const std::string package = (dir_ / "looping.con").string();
  for (const bool oneByOne : {false, true}) {
    SCOPED_TRACE(oneByOne ? "one by one" : "in parallel");
    ZelkOptions options;
    // The worker count keeps its default of 1 for both, so the walk function is the sole
    // difference.
    options.extract.walk = oneByOne ? &extractEntriesInTableOrder : &extractEntries;
    // Both runs below use this folder. The JSON run finds a from the text run there, and since
    // files are replaced by default its records still say written.
    const std::string folder = (dir_ / (oneByOne ? "loop1" : "loop2")).string();
    const testing::ZelkResult text =
        testing::runZelkWith({"extract", "--keep-going", package, folder}, options);
    EXPECT_EQ(text.err, "unsafe entry name in package: b..c\n");
    EXPECT_EQ(text.out, "Title 4D5307E6, 6 entries\nExtracted 3 of 6 entries to " + folder + "\n");
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(testing::readTree(folder), (Tree{{"a", "1"}}));
    const testing::ZelkResult json =
        testing::runZelkWith({"extract", "--keep-going", "--json", package, folder}, options);
    const std::string written = R"({"path":"a","kind":"file","size":1,"outcome":"written"})";
    // A repeat keeps its place in the records and in the count of 6, and differs from the first
    // failure in lacking "line".
    const std::string repeat = R"({"path":"b..c","kind":"file","size":1,"outcome":"unsafe-name"})";
    EXPECT_EQ(testing::parsedLines(json.out),
              testing::expectedLines({written,
                                      R"({"path":"b..c","kind":"file","size":1,)" +
                                          std::string(R"("outcome":"unsafe-name",)") +
                                          R"("line":"unsafe entry name in package: b..c"})",
                                      written, repeat, written, repeat,
                                      R"({"extracted":3,"entries":6,"status":1})"}));
  }
}

// With -O nothing is written to disk, so -k and --skip-old-files change nothing, and --keep-going
// goes on as into a folder: every file that can be read goes out, in table order.
TEST_F(ZelkExtractJudged, ToStandardOutputGoesOnPastFailures) {
  // No folder is passed in these runs, since with -O an operand after the package is a member.
  const std::string failing = (dir_ / "failing.con").string();
  const testing::ZelkResult going =
      testing::runZelkWith({"extract", "-O", "--keep-going", failing});
  // under.txt comes out here although it fails into a folder: nothing is created, so the file
  // clash isn't in its way. inner.txt stays out, because its folder's unsafe name still counts.
  EXPECT_EQ(going.out, "read me\na fileunderlast");
  EXPECT_EQ(going.err, "damaged package: broken.bin\nunsafe entry name in package: bad..dir\n");
  EXPECT_EQ(going.status, 1);
  // -k doesn't imply going on: the damaged entry 1 ends the run, and clash and the files after it
  // don't come out.
  const testing::ZelkResult stopping = testing::runZelkWith({"extract", "-O", "-k", failing});
  EXPECT_EQ(stopping.out, "read me\n");
  EXPECT_EQ(stopping.err, "damaged package: broken.bin\n");
  EXPECT_EQ(stopping.status, 1);
  const std::string old = (dir_ / "old.con").string();
  const testing::ZelkResult skipping =
      testing::runZelkWith({"extract", "-O", "--skip-old-files", "--keep-going", old});
  // Six contents run together in table order: new a, new d, first, second, new b, again. Both
  // contents of twice.txt and of a.txt go out, since no path is replaced or skipped.
  EXPECT_EQ(skipping.out, "new anew dfirstsecondnew bagain");
  EXPECT_EQ(skipping.err, "");
  EXPECT_EQ(skipping.status, 0);
}

// No package is written for these rows: the command line is judged before p.con is opened, hence
// status 2 rather than the 1 of a package that can't be opened.
TEST(ZelkExtractJudgedCommandLine, OptionsThatContradictEachOtherAreUsageErrors) {
  struct UsageCase {
    std::vector<std::string> args;
    std::string line;  // after "zelk: "
  };
  // The conflicts appear in both orders, in short and long spellings and with an option after the
  // operands; the message keeps one wording whatever was typed.
  const std::vector<UsageCase> cases = {
      {{"extract", "-O", "--json", "p.con"}, "-O and --json cannot be used together"},
      {{"extract", "--json", "p.con", "--to-stdout"}, "-O and --json cannot be used together"},
      {{"extract", "-k", "--skip-old-files", "p.con", "out"},
       "-k and --skip-old-files cannot be used together"},
      {{"extract", "--skip-old-files", "p.con", "out", "--keep-old-files"},
       "-k and --skip-old-files cannot be used together"},
      {{"extract", "--keep-going=1", "p.con", "out"}, "option '--keep-going' takes no value"},
  };
  for (const UsageCase& c : cases) {
    // Names a failing row by its arguments, as these rows have no title of their own.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testing::ZelkResult result = testing::runZelkWith(c.args);
    EXPECT_EQ(result.err, "zelk: " + c.line + "\nTry 'zelk --help'.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
  }
}

}  // namespace
}  // namespace zelk
