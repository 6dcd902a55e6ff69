// The built tool as a process: arguments as the shell passes them, exact bytes on both streams,
// the exit status, and what is left in a fresh working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using builder::PackagePlan;
using Tree = std::map<std::string, std::string>;

// Compared with the whole of standard error, so the final newline counts too.
constexpr const char* kUsage = "usage: zelk_extract <package file> <output folder>\n";
constexpr const char* kSampleTitle = "Title 00000ABC, 3 entries\n";

// Title 00000ABC, three entries: d/, d/a, b.
PackagePlan samplePackage() {
  PackagePlan package = builder::conPackage();
  package.header.titleId = 0xABC;
  package.entries = {directory("d"), file("a", "alpha", 0), file("b", "bravo")};
  return package;
}

// Built once, when the namespace-scope objects are initialised. Comparing pkg.con with these bytes
// works only as long as building the same plan twice gives the same bytes.
const std::string kSampleBytes = [] {
  const builder::Bytes bytes = builder::buildPackage(samplePackage());
  return std::string(bytes.begin(), bytes.end());
}();

// The sample package's tree beneath `folder`, with the package file itself beside it.
Tree sampleTreeIn(const std::string& folder) {
  return {{"pkg.con", kSampleBytes},
          {folder, "<dir>"},
          {folder + "/d", "<dir>"},
          {folder + "/d/a", "alpha"},
          {folder + "/b", "bravo"}};
}

// Each test runs the tool in a fresh working folder holding the sample package as pkg.con.
class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() { testing::writePackage(dir_ / "pkg.con", samplePackage()); }

  // Runs the tool with the fixture's folder as its working folder, so tests can pass bare names
  // such as pkg.con and find the output through tree().
  testing::ProcessResult runTool(const std::vector<std::string>& args) const {
    testing::ProcessOptions options;
    options.workingDirectory = dir_.path();
    return testing::runTool(args, options);
  }
  Tree tree() const { return testing::readTree(dir_.path()); }

  testing::TempDir dir_;
};

TEST_F(EndToEndTest, ExtractsAndExitsZero) {
  const auto result = runTool({"pkg.con", "out"});
  EXPECT_EQ(result.out, std::string(kSampleTitle) + "Extracted to out\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The whole working folder is compared, so a stray file or a changed package would fail the test
  // as well as a wrong extraction.
  EXPECT_EQ(tree(), sampleTreeIn("out"));
}

TEST_F(EndToEndTest, EachMagicIsAccepted) {
  // A magic is four bytes long, so CON carries a trailing space.
  for (const std::string magic : {"CON ", "LIVE", "PIRS"}) {
    SCOPED_TRACE(magic);
    PackagePlan package = samplePackage();
    package.header.magic = magic;
    testing::writePackage(dir_ / "magic.pkg", package);
    const auto result = runTool({"magic.pkg", "out"});
    EXPECT_EQ(result.out, std::string(kSampleTitle) + "Extracted to out\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::readTree(dir_ / "out"),
              (Tree{{"b", "bravo"}, {"d", "<dir>"}, {"d/a", "alpha"}}));
    // Without this the next round would extract over the last one's files, and the tree could
    // match even if nothing had been written.
    fs::remove_all(dir_ / "out");
  }
}

// A wrong count exits with 2, apart from the 1 of a run that fails on its arguments' contents, and
// leaves the folder as it was even where a valid package is named.
TEST_F(EndToEndTest, WrongArgumentCountPrintsUsage) {
  const std::vector<std::vector<std::string>> argumentLists = {
      {},
      {"pkg.con"},
      {"pkg.con", "out", "extra"},
      {"pkg.con", "out", "out"},
      // Only --help and --version, exactly so and alone, are answered; anything else is one
      // argument too few.
      {"-x"},
      {"-h"},
      {"--HELP"},
      {"--version=1"},
      {"--help", "--version", "pkg.con"},
  };
  for (const auto& args : argumentLists) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = runTool(args);
    EXPECT_EQ(result.err, kUsage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(tree(), (Tree{{"pkg.con", kSampleBytes}}));
  }
}

TEST_F(EndToEndTest, UsageNamesTheToolWhateverItIsStartedAs) {
  const fs::path renamed = dir_ / "renamed";
  fs::create_symlink(testing::toolPath(), renamed);
  // Started through the link, the tool gets a first argument that ends in "renamed"; the usage
  // line must still say zelk_extract, so it cannot be built from that argument.
  const auto result = testing::runProcess(renamed.string(), {});
  EXPECT_EQ(result.err, kUsage);
  EXPECT_EQ(result.status, 2);
}

// With two arguments both are taken as names, whatever they begin with. The test first uses names
// that do not exist and then renames the package to them, so both the failure and the success are
// seen.
TEST_F(EndToEndTest, HyphenArgumentsAreNames) {
  for (const std::string name : {"-x", "--help", "--version"}) {
    SCOPED_TRACE(name);
    const auto missing = runTool({name, "out"});
    EXPECT_EQ(missing.err, "can't open " + name + "\n");
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(tree(), (Tree{{"pkg.con", kSampleBytes}}));
  }

  fs::rename(dir_ / "pkg.con", dir_ / "-x");
  // Both arguments begin with a hyphen here: the package is read from -x and the output folder is
  // made as -o.
  const auto extracted = runTool({"-x", "-o"});
  EXPECT_EQ(extracted.out, std::string(kSampleTitle) + "Extracted to -o\n");
  EXPECT_EQ(extracted.status, 0);
  EXPECT_EQ(testing::readTree(dir_ / "-o"),
            (Tree{{"d", "<dir>"}, {"d/a", "alpha"}, {"b", "bravo"}}));

  // A package named like the question, with an output folder: a package like any other.
  fs::rename(dir_ / "-x", dir_ / "--help");
  // Two arguments that would each be answered if given alone; together they are a package and an
  // output folder.
  const auto named = runTool({"--help", "--version"});
  EXPECT_EQ(named.out, std::string(kSampleTitle) + "Extracted to --version\n");
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(testing::readTree(dir_ / "--version"),
            (Tree{{"d", "<dir>"}, {"d/a", "alpha"}, {"b", "bravo"}}));
}

TEST_F(EndToEndTest, HelpAndVersionFailWhenStandardOutputCannotTakeThem) {
  for (const std::string question : {"--help", "--version"}) {
    SCOPED_TRACE(question);
    const auto answered = runTool({question});
    // The help is only tested for its beginning, which is the usage line, and the version for the
    // tool's name.
    EXPECT_TRUE(answered.out.starts_with(question == "--help" ? kUsage : "zelk_extract "));
    EXPECT_EQ(answered.err, "");
    EXPECT_EQ(answered.status, 0);
    // The shell makes the first argument after the command text $0 and the next $1, so no path
    // needs quoting inside the command. Because of exec the tool replaces the shell, and the
    // status and signal seen are its own. Writes to /dev/full fail as on a full disk.
    const auto full = testing::runProcess(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", testing::toolPath(), question});
    EXPECT_EQ(full.status, 1);
    // A signal of 0 shows that the tool ended by itself and was not killed.
    EXPECT_EQ(full.signal, 0);
  }
}

// Messages must show the argument as typed and not a tidied path: sub/../small stays so although
// it names the same file as small.
TEST_F(EndToEndTest, PackageArgumentRepeatedAsTyped) {
  // The folder must exist, because the system looks up sub before it follows the two dots out of
  // it.
  fs::create_directory(dir_ / "sub");
  testing::writeBytes(dir_ / "small", std::vector<std::uint8_t>(100, 'C'));
  struct Case {
    std::string argument;
    std::string err;
  };
  // The empty argument still gets its line, with nothing after the space. The last case also keeps
  // its doubled slash and single dot.
  const std::vector<Case> cases = {
      {"", "can't open \n"},
      {"sub/../missing", "can't open sub/../missing\n"},
      {"sub/../small", "sub/../small: file too small\n"},
      {".//sub/./../small", ".//sub/./../small: file too small\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto result = runTool({c.argument, "out"});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
}

TEST_F(EndToEndTest, OutputFolderRepeatedAsTyped) {
  fs::create_directory(dir_ / "sub");
  // The four spellings name one folder, so the tree is the same in each round and only the closing
  // line differs.
  for (const std::string argument : {"out", "out/", "./out//", "sub/../out"}) {
    SCOPED_TRACE(argument);
    const auto result = runTool({"pkg.con", argument});
    EXPECT_EQ(result.out, std::string(kSampleTitle) + "Extracted to " + argument + "\n");
    EXPECT_EQ(result.status, 0);
    Tree expected = sampleTreeIn("out");
    // The folder made above for the sub/../out spelling is part of the working folder's tree in
    // all rounds.
    expected["sub"] = "<dir>";
    EXPECT_EQ(tree(), expected);
    // Each round must create the folder itself, so the last one's is removed.
    fs::remove_all(dir_ / "out");
  }
}

TEST_F(EndToEndTest, EmptyPackageCreatesNothing) {
  testing::writePackage(dir_ / "empty.con", builder::livePackage());
  // An accepted package with no entries is a success and gets both lines, yet the output folder
  // named in the closing line is not made.
  const auto result = runTool({"empty.con", "out"});
  EXPECT_EQ(result.out, "Title 4D5307E6, 0 entries\nExtracted to out\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// Every failure: one line on standard error, exit status 1, and standard output flushed with the
// title line when the run got that far.
TEST_F(EndToEndTest, FailureEndsWithOneLineAndStatusOne) {
  PackagePlan damaged = samplePackage();
  damaged.entries.push_back(file("c", "charlie"));
  // Index 2 is b, after d and a and before c. The run should leave d and d/a behind, report b and
  // never reach c, although c's own blocks are good.
  damaged.entries[2].startBlock = 0xFFFFF0;
  testing::writePackage(dir_ / "damaged.con", damaged);
  PackagePlan badTable = samplePackage();
  badTable.fileTableBlockNumber = 0x100000;
  testing::writePackage(dir_ / "badtable.con", badTable);
  // As long as the sample, so that the size test passes and the magic alone decides.
  testing::writeBytes(dir_ / "notstfs.con", std::vector<std::uint8_t>(kSampleBytes.size(), 'c'));
  // A sound package under an ill-formed name: the argument is refused for its bytes and not
  // because the file is missing.
  testing::writePackage(dir_ / "pkg\xFF", samplePackage());
  // The sample package cut or with its first bytes changed: only size and magic decide.
  const auto altered = [&](std::size_t length, std::size_t at, const std::string& bytes) {
    std::vector<std::uint8_t> image(kSampleBytes.begin(),
                                    kSampleBytes.begin() + static_cast<std::ptrdiff_t>(length));
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    return image;
  };
  const std::size_t whole = kSampleBytes.size();
  testing::writeBytes(dir_ / "empty.con", {});
  // One byte short of 4096 with a valid magic, so only the length can be the reason for refusing
  // it.
  testing::writeBytes(dir_ / "short.con", altered(4095, 0, "LIVE"));
  testing::writeBytes(dir_ / "lowercase.con", altered(whole, 0, "con "));
  // The explicit length keeps the zero byte. Without it the string would end after CON, and the
  // fourth byte would stay as the sample has it.
  testing::writeBytes(dir_ / "zero.con", altered(whole, 0, std::string("CON\0", 4)));
  // The magic moved to offset 4, behind four zero bytes: it counts at the very start of the file
  // only.
  testing::writeBytes(dir_ / "offset4.con", altered(whole, 0, std::string("\0\0\0\0CON ", 8)));

  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    Tree created;  // beneath "out"
  };
  // The expected standard output tells how far the run got. It is empty when the package is
  // refused, but holds the title line for out\xFF, because the output argument is judged after the
  // package is accepted.
  const std::vector<Case> cases = {
      {{"missing.con", "out"}, "", "can't open missing.con\n", {}},
      {{"notstfs.con", "out"}, "", "notstfs.con: not an Xbox 360 package (STFS)\n", {}},
      {{"empty.con", "out"}, "", "empty.con: file too small\n", {}},
      {{"short.con", "out"}, "", "short.con: file too small\n", {}},
      {{"lowercase.con", "out"}, "", "lowercase.con: not an Xbox 360 package (STFS)\n", {}},
      {{"zero.con", "out"}, "", "zero.con: not an Xbox 360 package (STFS)\n", {}},
      {{"offset4.con", "out"}, "", "offset4.con: not an Xbox 360 package (STFS)\n", {}},
      {{"badtable.con", "out"}, "", "badtable.con: bad file table\n", {}},
      {{"pkg\xFF", "out"}, "", "ill-formed UTF-8 argument: pkg\xFF\n", {}},
      {{"pkg.con", "out\xFF"}, kSampleTitle, "ill-formed UTF-8 argument: out\xFF\n", {}},
      {{"damaged.con", "out"},
       "Title 00000ABC, 4 entries\n",
       "damaged package: b\n",
       {{"d", "<dir>"}, {"d/a", "alpha"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = runTool(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.signal, 0);
    // Files extracted before the failure stay in place: in the damaged case, d and d/a.
    EXPECT_EQ(testing::readTree(dir_ / "out"), c.created);
    // The ill-formed output name must not have been created on disk under its raw bytes.
    EXPECT_FALSE(fs::exists(dir_ / "out\xFF"));
    fs::remove_all(dir_ / "out");
  }
}

// A name is the package's bytes: on a terminal every character that acts instead of showing,
// and every byte of what is not well-formed UTF-8, shows as \xNN so that nothing can act there;
// through a pipe or into a file every byte stays as stored, for scripts.
TEST(TerminalOutput, ControlsShowEscapedOnATerminalOnly) {
  // Which line a name gets depends on its encoding: a well-formed one goes on to the block test
  // and is reported as damaged, an ill-formed one is reported for its name first, though its
  // blocks are bad too.
  constexpr const char* kDamaged = "damaged package: ";
  constexpr const char* kIllFormed = "ill-formed UTF-8 entry name in package: ";
  struct Case {
    const char* what;
    std::string name;   // of a file whose blocks lie outside the package
    const char* line;   // the line the name gets
    std::string shown;  // the name as a terminal gets it
  };
  // Some names are split into adjacent literals because a hex escape takes all the hex digits that
  // follow it: \x9B2J would be read as \x9B2 and then J. An escaped character shows each of its
  // bytes, so U+202E, stored as E2 80 AE, becomes twelve visible characters, while the accented
  // letter C3 A9 passes unchanged.
  const std::vector<Case> cases = {
      {"C0 and DEL", "evil\x1B]0;owned\x07\x1B[2J\x7F\xC3\xA9", kDamaged,
       "evil\\x1B]0;owned\\x07\\x1B[2J\\x7F\xC3\xA9"},
      {"C1: CSI, U+0080 and U+009F",
       "csi\xC2\x9B"
       "2J\xC2\x80\xC2\x9F",
       kDamaged, "csi\\xC2\\x9B2J\\xC2\\x80\\xC2\\x9F"},
      {"right-to-left override", "invoice\xE2\x80\xAEtxt.exe", kDamaged,
       "invoice\\xE2\\x80\\xAEtxt.exe"},
      {"Arabic letter mark, LRM, RLM",
       "a\xD8\x9C"
       "b\xE2\x80\x8E"
       "c\xE2\x80\x8F",
       kDamaged, "a\\xD8\\x9Cb\\xE2\\x80\\x8Ec\\xE2\\x80\\x8F"},
      {"embeddings and overrides U+202A..U+202E",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", kDamaged,
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD\\xE2\\x80\\xAE"},
      {"isolates U+2066..U+2069", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", kDamaged,
       "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9"},
      {"line and paragraph separators", "l\xE2\x80\xA8p\xE2\x80\xA9", kDamaged,
       "l\\xE2\\x80\\xA8p\\xE2\\x80\\xA9"},
      // Their neighbours show as themselves: U+00A0, U+061B, U+200D, U+2027, U+202F, U+2065,
      // U+206A.
      {"neighbours of the set",
       "\xC2\xA0\xD8\x9B\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA~", kDamaged,
       "\xC2\xA0\xD8\x9B\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA~"},
      {"a raw 0x9B byte",
       "raw\x9B"
       "2J",
       kIllFormed, "raw\\x9B2J"},
      {"truncated, then a letter",
       "t\xE2\x80"
       "A",
       kIllFormed, "t\\xE2\\x80A"},
      {"overlong, surrogate, above U+10FFFF, then valid",
       "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xC3\xA9", kIllFormed,
       "\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80\xC3\xA9"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    builder::PackagePlan plan = builder::livePackage();
    builder::EntryPlan damaged = builder::file(c.name, "x");
    // The bad start block makes the extraction fail for well-formed names as well, which is what
    // gets the name printed in a message.
    damaged.startBlock = 0xFFFFFF;
    plan.entries = {damaged};
    testing::writePackage(dir / "package", plan);
    testing::ProcessOptions options;
    options.workingDirectory = dir.path();
    // The same command runs twice and only the kind of standard error changes, so any difference
    // in the line comes from the terminal test.
    const testing::ProcessResult piped = testing::runTool({"package", "out"}, options);
    EXPECT_EQ(piped.err, c.line + c.name + "\n");
    EXPECT_EQ(piped.status, 1);
    options.standardErrorOnTerminal = true;
    const testing::ProcessResult onTerminal = testing::runTool({"package", "out"}, options);
    EXPECT_EQ(onTerminal.err, c.line + c.shown + "\n");
    EXPECT_EQ(onTerminal.status, 1);
  }
}

// The arguments as typed are shown the same way.
TEST(TerminalOutput, ArgumentsShowEscapedOnATerminalOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string rawLine;
    std::string terminalLine;
  };
  // Through a pipe the newline in the first argument stays raw and breaks the message in two; on a
  // terminal it shows as \x0A and the message stays on one line.
  const std::vector<Case> cases = {
      {{"no\nsuch\x01", "out"}, "can't open no\nsuch\x01\n", "can't open no\\x0Asuch\\x01\n"},
      {{"rtl\xE2\x80\xAE", "out"},
       "can't open rtl\xE2\x80\xAE\n",
       "can't open rtl\\xE2\\x80\\xAE\n"},
      {{"package", "out\xFF"},
       "ill-formed UTF-8 argument: out\xFF\n",
       "ill-formed UTF-8 argument: out\\xFF\n"},
  };
  testing::TempDir dir;
  // The case with the ill-formed output folder needs a valid package, since that argument is
  // judged only after the package is accepted. The other two cases name files that do not exist.
  builder::PackagePlan plan = builder::livePackage();
  plan.entries = {builder::file("a", "x")};
  testing::writePackage(dir / "package", plan);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rawLine);
    testing::ProcessOptions options;
    options.workingDirectory = dir.path();
    EXPECT_EQ(testing::runTool(c.args, options).err, c.rawLine);
    options.standardErrorOnTerminal = true;
    const testing::ProcessResult onTerminal = testing::runTool(c.args, options);
    EXPECT_EQ(onTerminal.err, c.terminalLine);
    EXPECT_EQ(onTerminal.status, 1);
  }
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// A package file is read where it lies and a pipe is held in memory; both must give the same
// tree, lines and status for every layout the builder makes, damaged ones among them.
TEST(PackageSources, AFileAndAPipeGiveTheSameExtraction) {
  using builder::ChainLayout;
  using builder::patternBytes;
  std::vector<std::pair<std::string, PackagePlan>> layouts;
  // Each plan is taken by value because the elements of a braced list are const and the loop
  // changes them.
  for (PackagePlan plan : {builder::conPackage(), builder::livePackage()}) {
    // The sizes cover a last block that is partly filled and one that is full: 200 * 4096 + 5
    // bytes take 201 blocks with 5 bytes in the last, while 180 * 4096 bytes fill 180 blocks
    // exactly. The 0 after the data puts a file in d, the entry at index 0; the -1 leaves
    // scattered outside it.
    plan.entries = {
        directory("d"), file("contiguous", patternBytes(std::size_t{200} * 4096 + 5, 1), 0),
        file("linked", patternBytes(std::size_t{180} * 4096, 2), 0, ChainLayout::Linked),
        file("scattered", patternBytes(std::size_t{30} * 4096 + 9, 3), -1, ChainLayout::Scattered),
        file("empty", "")};
    plan.tableLayout = ChainLayout::Scattered;
    layouts.emplace_back(plan.header.magic + " layouts", plan);
    PackagePlan damaged = plan;
    // Index 2 is the linked file, so a damaged run has already written d and the contiguous file
    // when it fails, and the partial trees are compared too.
    damaged.entries[2].startBlock = 0xFFFFF0;
    layouts.emplace_back(plan.header.magic + " damaged", damaged);
  }
  for (const auto& [what, plan] : layouts) {
    SCOPED_TRACE(what);
    const testing::TempDir dir;
    testing::writePackage(dir / "package", plan);
    const testing::ProcessResult fromFile =
        testing::runTool({(dir / "package").string(), (dir / "out").string()});
    // The pipe's run writes to out2 beside out, so that both trees exist at the end and can be
    // compared.
    const testing::ProcessResult fromPipe = testing::runToolFedBy(
        "cat " + (dir / "package").string(), {"/dev/stdin", (dir / "out").string() + "2"});
    EXPECT_EQ(fromFile.status, fromPipe.status);
    // Compared unchanged, so a failure's line must not depend on where the package was read from
    // or on the output folder.
    EXPECT_EQ(fromFile.err, fromPipe.err);
    std::string pipedOut = fromPipe.out;
    const std::string renamed = (dir / "out").string() + "2";
    // The closing line names out2 in the pipe's run, so that path is turned back into out before
    // the comparison. A damaged run prints no closing line; nothing is found and the text stays as
    // it is.
    if (const auto at = pipedOut.find(renamed); at != std::string::npos) {
      pipedOut.replace(at, renamed.size(), (dir / "out").string());
    }
    EXPECT_EQ(fromFile.out, pipedOut);
    // The trees are keyed by paths beneath each folder, so the differing folder names do not
    // matter here.
    EXPECT_EQ(testing::readTree(dir / "out"), testing::readTree(dir / "out2"));
  }
}

}  // namespace
}  // namespace zelk
