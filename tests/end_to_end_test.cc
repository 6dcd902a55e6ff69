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

constexpr const char* kUsage = "usage: zelk_extract <package file> <output folder>\n";
constexpr const char* kSampleTitle = "Title 00000ABC, 3 entries\n";

// Title 00000ABC, three entries: d/, d/a, b.
PackagePlan samplePackage() {
  PackagePlan package = builder::conPackage();
  package.header.titleId = 0xABC;
  package.entries = {directory("d"), file("a", "alpha", 0), file("b", "bravo")};
  return package;
}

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
  EXPECT_EQ(tree(), sampleTreeIn("out"));
}

TEST_F(EndToEndTest, EachMagicIsAccepted) {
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
    fs::remove_all(dir_ / "out");
  }
}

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
  const auto result = testing::runProcess(renamed.string(), {});
  EXPECT_EQ(result.err, kUsage);
  EXPECT_EQ(result.status, 2);
}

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
  const auto extracted = runTool({"-x", "-o"});
  EXPECT_EQ(extracted.out, std::string(kSampleTitle) + "Extracted to -o\n");
  EXPECT_EQ(extracted.status, 0);
  EXPECT_EQ(testing::readTree(dir_ / "-o"),
            (Tree{{"d", "<dir>"}, {"d/a", "alpha"}, {"b", "bravo"}}));

  // A package named like the question, with an output folder: a package like any other.
  fs::rename(dir_ / "-x", dir_ / "--help");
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
    EXPECT_TRUE(answered.out.starts_with(question == "--help" ? kUsage : "zelk_extract "));
    EXPECT_EQ(answered.err, "");
    EXPECT_EQ(answered.status, 0);
    const auto full = testing::runProcess(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", testing::toolPath(), question});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.signal, 0);
  }
}

TEST_F(EndToEndTest, PackageArgumentRepeatedAsTyped) {
  fs::create_directory(dir_ / "sub");
  testing::writeBytes(dir_ / "small", std::vector<std::uint8_t>(100, 'C'));
  struct Case {
    std::string argument;
    std::string err;
  };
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
  for (const std::string argument : {"out", "out/", "./out//", "sub/../out"}) {
    SCOPED_TRACE(argument);
    const auto result = runTool({"pkg.con", argument});
    EXPECT_EQ(result.out, std::string(kSampleTitle) + "Extracted to " + argument + "\n");
    EXPECT_EQ(result.status, 0);
    Tree expected = sampleTreeIn("out");
    expected["sub"] = "<dir>";
    EXPECT_EQ(tree(), expected);
    fs::remove_all(dir_ / "out");
  }
}

TEST_F(EndToEndTest, EmptyPackageCreatesNothing) {
  testing::writePackage(dir_ / "empty.con", builder::livePackage());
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
  damaged.entries[2].startBlock = 0xFFFFF0;
  testing::writePackage(dir_ / "damaged.con", damaged);
  PackagePlan badTable = samplePackage();
  badTable.fileTableBlockNumber = 0x100000;
  testing::writePackage(dir_ / "badtable.con", badTable);
  testing::writeBytes(dir_ / "notstfs.con", std::vector<std::uint8_t>(kSampleBytes.size(), 'c'));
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
  testing::writeBytes(dir_ / "short.con", altered(4095, 0, "LIVE"));
  testing::writeBytes(dir_ / "lowercase.con", altered(whole, 0, "con "));
  testing::writeBytes(dir_ / "zero.con", altered(whole, 0, std::string("CON\0", 4)));
  testing::writeBytes(dir_ / "offset4.con", altered(whole, 0, std::string("\0\0\0\0CON ", 8)));

  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    Tree created;  // beneath "out"
  };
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
    EXPECT_EQ(testing::readTree(dir_ / "out"), c.created);
    EXPECT_FALSE(fs::exists(dir_ / "out\xFF"));
    fs::remove_all(dir_ / "out");
  }
}

// A name is the package's bytes: on a terminal its control bytes show as \xNN so that they
// cannot act there; through a pipe or into a file every byte stays as stored, for scripts.
TEST(TerminalOutput, ControlBytesShowEscapedOnATerminalOnly) {
  const std::string hostile = "evil\x1B]0;owned\x07\x1B[2J\x7F\xC3\xA9";
  const std::string shown = "evil\\x1B]0;owned\\x07\\x1B[2J\\x7F\xC3\xA9";
  testing::TempDir dir;
  builder::PackagePlan plan = builder::livePackage();
  builder::EntryPlan damaged = builder::file(hostile, "x");
  damaged.startBlock = 0xFFFFFF;
  plan.entries = {damaged};
  testing::writePackage(dir / "package", plan);

  struct Case {
    std::vector<std::string> args;
    std::string rawLine;
    std::string terminalLine;
  };
  const std::vector<Case> cases = {
      {{"package", "out"},
       "damaged package: " + hostile + "\n",
       "damaged package: " + shown + "\n"},
      {{"no\nsuch\x01", "out"}, "can't open no\nsuch\x01\n", "can't open no\\x0Asuch\\x01\n"},
      {{"package", "out\xFF"},
       "ill-formed UTF-8 argument: out\xFF\n",
       "ill-formed UTF-8 argument: out\xFF\n"},
  };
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
