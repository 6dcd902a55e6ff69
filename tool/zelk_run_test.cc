// The `zelk` program's command line: commands, options, help, version and usage errors, and the
// operands it goes through: several packages, folders with and without -r, packages that cannot
// be read.
#include "tool/zelk_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"
#include "tool/zelk_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using testing::runZelkWith;

constexpr std::string_view kTry = "Try 'zelk --help'.\n";

// Each case must fail while its command line is being read, so x.con need not exist: status 2,
// nothing on standard output, and two lines on standard error.
TEST(ZelkCommandLine, UsageErrorsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // after "zelk: "
  };
  // Command names match case exactly, so List is unknown. Before a command only the top options
  // count, which is why a leading -l is refused although list accepts it. In -lz the letters are
  // taken one by one and the error names z alone. --lon shows that a shortened long name is not
  // completed, and list x.con --bogus that options are still parsed after an operand.
  const std::vector<Case> cases = {
      {{}, "missing command"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-l"}, "unknown option '-l'"},
      {{"bogus", "x.con"}, "unknown command 'bogus'"},
      {{"List", "x.con"}, "unknown command 'List'"},
      {{"list"}, "list needs a package"},
      {{"info"}, "info needs a package"},
      {{"list", "-l", "--json", "-r"}, "list needs a package"},
      {{"list", "--bogus", "x.con"}, "unknown option '--bogus'"},
      {{"list", "x.con", "--bogus"}, "unknown option '--bogus'"},
      {{"list", "-lz", "x.con"}, "unknown option '-z'"},
      {{"list", "--lon", "x.con"}, "unknown option '--lon'"},
      {{"list", "--long=yes", "x.con"}, "option '--long' takes no value"},
      {{"list", "--thumbnails", "out", "x.con"}, "unknown option '--thumbnails'"},
      {{"info", "-l", "x.con"}, "unknown option '-l'"},
      {{"info", "x.con", "--thumbnails"}, "option '--thumbnails' needs a value"},
      {{"info", "--thumbnails=a", "--thumbnails", "b", "x.con"},
       "option '--thumbnails' given twice"},
      {{"info", "--thumbnails", "out\xFF", "x.con"}, "ill-formed UTF-8 argument 'out\xFF'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testing::ZelkResult result = runZelkWith(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zelk: " + c.line + "\n" + std::string(kTry));
  }
}

// The user's own bytes in a usage error are escaped on a terminal, as names are.
TEST(ZelkCommandLine, UsageErrorsEscapeTheUsersBytesOnATerminal) {
  // The second field is for standard error, so only that stream is set to escape.
  const ZelkOptions terminal{TextShown::AsStored, TextShown::ControlBytesEscaped};
  // The argument carries the bytes 1B and 07, which a terminal would take as part of a request to
  // change its title. Each must come out as four plain characters, such as \x1B, while the
  // printable bytes between them stay as typed.
  const testing::ZelkResult result = runZelkWith({"list", "--x\x1B]0;t\x07", "a"}, terminal);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "zelk: unknown option '--x\\x1B]0;t\\x07'\n" + std::string(kTry));
}

TEST(ZelkCommandLine, HelpAndVersionAnswerOnStandardOutput) {
  const std::string version = std::string("zelk ") + ZELK_VERSION + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string begins;
  };
  // In --help list the word list is a mere operand of the top options, so the general help
  // answers. list missing.con --help shows that help comes before packages are opened: the missing
  // file would otherwise put a line on standard error and give status 1.
  const std::vector<Case> cases = {
      {{"--help"}, "usage: zelk <command> [OPTION]... PACKAGE...\n"},
      {{"--help", "list"}, "usage: zelk <command> [OPTION]... PACKAGE...\n"},
      {{"list", "--help"}, "usage: zelk list [-l] [--json] [-r] PACKAGE...\n"},
      {{"list", "missing.con", "--help"}, "usage: zelk list [-l] [--json] [-r] PACKAGE...\n"},
      {{"info", "--help"}, "usage: zelk info [--json] [-r] [--thumbnails FOLDER] PACKAGE...\n"},
      {{"--version"}, version},
      {{"list", "--version"}, version},
      {{"info", "-r", "--version", "x.con"}, version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testing::ZelkResult result = runZelkWith(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Only the first line of a help text is fixed here, so the rest can change without touching
    // this test.
    EXPECT_TRUE(result.out.starts_with(c.begins)) << result.out;
    EXPECT_TRUE(result.out.ends_with("\n"));
  }
  EXPECT_EQ(runZelkWith({"--version"}).out, version);
}

// Gives each test its own temporary folder, with packages written by name and addressed by full
// path, as the expected output repeats the path as typed.
class ZelkOperands : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void writePackage(const std::string& name, std::vector<builder::EntryPlan> entries) const {
    builder::PackagePlan plan = builder::conPackage();
    plan.entries = std::move(entries);
    testing::writePackage(dir_ / name, plan);
  }

  testing::TempDir dir_;
};

// Each package that cannot be read has its line, the others go on, and the status is 1.
TEST_F(ZelkOperands, PackagesThatCannotBeReadEachHaveTheirLine) {
  writePackage("good.con", {file("a", "x")});
  // A hundred bytes fall short of the loader's size check; the block of x below passes that check
  // and is refused for its content instead.
  testing::writeBytes(dir_ / "small.con", std::vector<std::uint8_t>(100, 'C'));
  testing::writeBytes(dir_ / "text.con", std::vector<std::uint8_t>(builder::kBlock, 'x'));
  builder::PackagePlan badTable = builder::conPackage();
  badTable.entries = {file("a", "x")};
  // Block 0x100000, or 1,048,576, lies far beyond the few blocks of this package, so the header
  // loads but the file table cannot be read.
  badTable.fileTableBlockNumber = 0x100000;
  testing::writePackage(dir_ / "badtable.con", badTable);
  fs::create_directory(dir_ / "folder");

  const std::vector<std::string> operands = {path("missing.con"),  path("small.con"),
                                             path("good.con"),     path("text.con"),
                                             path("badtable.con"), path("folder")};
  const std::vector<std::string> reasons = {
      "can't open",     "file too small",      "", "not an Xbox 360 package (STFS)",
      "bad file table", "is a folder (use -r)"};
  std::string err;
  std::vector<std::string> json;
  // Builds both expectations in one pass: five error lines for standard error, and six JSON lines,
  // since a failed package also gets an object in its place on standard output.
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (reasons[i].empty()) {
      json.push_back(R"({"package":")" + testing::jsonEscaped(operands[i]) +
                     R"(","index":0,"path":"a","kind":"file","size":1,"updated":null,)"
                     R"("accessed":null,"blocks":1,"start_block":1,"contiguous":true,)"
                     R"("verdict":"ok"})");
      continue;
    }
    err += operands[i] + ": " + reasons[i] + "\n";
    json.push_back(R"({"package":")" + testing::jsonEscaped(operands[i]) + R"(","error":")" +
                   reasons[i] + R"("})");
  }
  for (const std::string command : {"list", "info"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command};
    args.insert(args.end(), operands.begin(), operands.end());
    const testing::ZelkResult text = runZelkWith(args);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, err);
    EXPECT_NE(text.out, "");
    args.push_back("--json");
    const testing::ZelkResult lines = runZelkWith(args);
    EXPECT_EQ(lines.status, 1);
    EXPECT_EQ(lines.err, err);
    const std::vector<testing::JsonValue> parsed = testing::parsedLines(lines.out);
    // Has to end the test on a mismatch, because the loop below indexes parsed by json's size.
    ASSERT_EQ(parsed.size(), json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
      if (command == "info" && reasons[i].empty()) continue;  // info's own test
      EXPECT_EQ(parsed[i], testing::expectedLines({json[i]})[0]);
    }
  }
}

// With several packages, each package's lines follow a line naming it, an empty line between
// packages, as ls shows several folders; one package alone has no such line.
TEST_F(ZelkOperands, SeveralPackagesAreHeadedAsLsHeadsFolders) {
  // The 0 is the place of d among the entries and makes it the parent of f, hence d/f.
  writePackage("one.con", {directory("d"), file("f", "x", 0)});
  writePackage("two.con", {file("g", "y")});
  EXPECT_EQ(runZelkWith({"list", path("one.con")}).out, "d/\nd/f\n");
  const testing::ZelkResult both =
      runZelkWith({"list", path("one.con"), path("missing.con"), path("two.con")});
  // missing.con leaves no heading and no extra empty line on standard output between the two that
  // were read.
  EXPECT_EQ(both.out, path("one.con") + ":\nd/\nd/f\n\n" + path("two.con") + ":\ng\n");
  EXPECT_EQ(both.status, 1);
  const testing::ZelkResult info = runZelkWith({"info", path("one.con"), path("two.con")});
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("title thumbnail: none\n\npackage: " + path("two.con") + "\n"),
            std::string::npos)
      << info.out;
}

TEST_F(ZelkOperands, OptionsStandAnywhereAndDoubleDashEndsThem) {
  writePackage("-l", {file("f", "x")});
  writePackage("p.con", {file("g", "y")});
  const std::string longLine = "-          1 -                   ok g\n";
  EXPECT_EQ(runZelkWith({"list", path("p.con"), "-l"}).out, longLine);
  EXPECT_EQ(runZelkWith({"list", "--long", path("p.con")}).out, longLine);
  EXPECT_EQ(runZelkWith({"list", "-ll", path("p.con")}).out, longLine);
  const fs::path before = fs::current_path();
  // The operand must be exactly -l, which a full path would not be, so the test moves into the
  // folder. The current folder belongs to the whole process and is put back before the checks.
  fs::current_path(dir_.path());
  const testing::ZelkResult dashed = runZelkWith({"list", "--", "-l"});
  fs::current_path(before);
  EXPECT_EQ(dashed.out, "f\n");
  EXPECT_EQ(dashed.status, 0);
}

// -r takes each file beneath a folder whose first four bytes are a magic, in the order of the
// names' bytes at each level, a folder's packages where its name falls; other files pass without
// a word. A file given by name is read whatever it holds.
TEST_F(ZelkOperands, RecursiveTakesThePackagesBeneathFoldersInByteOrder) {
  fs::create_directories(dir_ / "top" / "b" / "deeper");
  fs::create_directories(dir_ / "top" / "empty");
  // Byte order puts B (0x42) before a (0x61), so B.con comes first; the names then go a.con, b, c.
  writePackage("top/B.con", {file("upper", "x")});
  writePackage("top/a.con", {file("lower", "x")});
  writePackage("top/b/deeper/d.con", {file("deep", "x")});
  writePackage("top/c", {file("no extension", "x")});
  testing::writeBytes(dir_ / "top" / "b" / "notes.txt", {'h', 'i', '\n'});
  testing::writeBytes(dir_ / "top" / "b" / "short", {'C', 'O', 'N'});  // three bytes: no magic
  testing::writeBytes(dir_ / "top" / "zero", {});
  // Begins with a magic, so it is taken, and is too small to be read.
  testing::writeBytes(dir_ / "top" / "small", {'L', 'I', 'V', 'E', 0});

  const std::string top = path("top");
  const testing::ZelkResult listed = runZelkWith({"list", "-r", top});
  const char sep = fs::path::preferred_separator;
  // The walk joins names with the platform's separator, so only the part beneath top is converted.
  const auto at = [&](std::string rest) {
    std::replace(rest.begin(), rest.end(), '/', sep);
    return top + rest;
  };
  EXPECT_EQ(listed.out, at("/B.con") + ":\nupper\n\n" + at("/a.con") + ":\nlower\n\n" +
                            at("/b/deeper/d.con") + ":\ndeep\n\n" + at("/c") + ":\nno extension\n");
  // small passes the magic test and is then rejected by the loader, so it alone has a line;
  // notes.txt, short and zero are passed over.
  EXPECT_EQ(listed.err, at("/small") + ": file too small\n");
  EXPECT_EQ(listed.status, 1);

  // The same file that the walk passed over is an error when named, since an operand goes to the
  // loader without the magic test.
  const testing::ZelkResult named = runZelkWith({"list", path("top/b/notes.txt")});
  EXPECT_EQ(named.err, path("top/b/notes.txt") + ": file too small\n");
  // A folder given with -r that holds no package lists nothing, and that is no failure.
  const testing::ZelkResult empty = runZelkWith({"list", "--recursive", path("top/empty")});
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(empty.status, 0);
}

}  // namespace
}  // namespace zelk
