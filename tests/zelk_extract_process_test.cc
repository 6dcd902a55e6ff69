// `zelk extract` as a process, on every platform (on the build machine the Windows .exe under
// Wine): with no option and no member it is the zelk_extract program itself, on sound packages
// and damaged ones; -O puts the bytes on standard output exactly, and a standard output that
// takes nothing ends the run with zelk_extract's line, never a signal.
#include <gtest/gtest.h>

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

// Every byte that a text stream would change or stop at.
const std::string kAwkward = std::string("a\r\nb\nc\x1A\0\xFF\r", 10);

PackagePlan packageOf(std::vector<builder::EntryPlan> entries) {
  PackagePlan package = builder::conPackage();
  package.entries = std::move(entries);
  return package;
}

class ZelkExtractProcess : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const PackagePlan& plan) const {
    testing::writePackage(dir_ / name, plan);
    return (dir_ / name).string();
  }

  testing::TempDir dir_;
};

// Each program in a working folder of its own, into the same relative folder, so that every
// line is byte for byte the same.
testing::ProcessOptions inFolder(const fs::path& folder) {
  testing::ProcessOptions options;
  options.workingDirectory = folder;
  return options;
}

testing::ProcessOptions withStandardOutput(testing::StandardOutput standardOutput) {
  testing::ProcessOptions options;
  options.standardOutput = standardOutput;
  return options;
}

TEST_F(ZelkExtractProcess, WithNothingToChooseIsZelkExtract) {
  PackagePlan cutTable = packageOf({file("a", "alpha")});
  cutTable.fileTableBlockNumber = 0x100000;
  PackagePlan damaged = packageOf({directory("d"), file("a", "alpha", 0), file("b", "beta", 0)});
  damaged.entries[2].startBlock = 0xFFFFFF;
  const std::vector<std::string> packages = {
      write("sound.con", packageOf({directory("d"), file("a", kAwkward, 0), file("b", "beta")})),
      write("damaged.con", damaged),
      write("unsafe.con", packageOf({file("a", "alpha"), directory("x..y"), file("b", "b", 1)})),
      write("cut.con", cutTable),
      (dir_ / "small.con").string(),
      (dir_ / "missing.con").string(),
  };
  testing::writeBytes(dir_ / "small.con", std::vector<std::uint8_t>(100, 'C'));
  int run = 0;
  for (const std::string& package : packages) {
    SCOPED_TRACE(package);
    const fs::path zelkFolder = dir_ / ("zelk" + std::to_string(run));
    const fs::path toolFolder = dir_ / ("tool" + std::to_string(run++));
    fs::create_directories(zelkFolder);
    fs::create_directories(toolFolder);
    const testing::ProcessResult zelk =
        testing::runProcess(testing::zelkPath(), {"extract", package, "out"}, inFolder(zelkFolder));
    const testing::ProcessResult tool =
        testing::runProcess(testing::toolPath(), {package, "out"}, inFolder(toolFolder));
    EXPECT_EQ(zelk.out, tool.out);
    EXPECT_EQ(zelk.err, tool.err);
    EXPECT_EQ(zelk.status, tool.status);
    EXPECT_EQ(zelk.signal, 0);
    EXPECT_EQ(testing::readTree(zelkFolder), testing::readTree(toolFolder));
  }
}

TEST_F(ZelkExtractProcess, ToStandardOutputWritesTheBytesExactly) {
  const std::string package =
      write("p.con", packageOf({directory("d"), file("a", kAwkward, 0), file("b", "beta", 0),
                                file("c", builder::patternBytes(3 * builder::kBlock + 5, 7))}));
  const testing::ProcessResult one =
      testing::runProcess(testing::zelkPath(), {"extract", "-O", package, "d/a"});
  EXPECT_EQ(one.out, kAwkward);
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(one.status, 0);
  const testing::ProcessResult several =
      testing::runProcess(testing::zelkPath(), {"extract", package, "-O", "c", "d"});
  EXPECT_EQ(several.out, kAwkward + "beta" + builder::patternBytes(3 * builder::kBlock + 5, 7));
  EXPECT_EQ(several.err, "");
  EXPECT_EQ(several.status, 0);
  EXPECT_EQ(testing::readTree(dir_.path()),
            (std::map<std::string, std::string>{{"p.con", testing::readBytes(package)}}));
}

// A pipe whose reader has gone, and no standard output at all: the one line, status 1.
TEST_F(ZelkExtractProcess, AStandardOutputThatTakesNothingEndsTheRunWithItsLine) {
  const std::string package = write("p.con", packageOf({file("a", "alpha"), file("b", "beta")}));
  for (const testing::StandardOutput standardOutput :
       {testing::StandardOutput::ReaderGone, testing::StandardOutput::Closed}) {
    const testing::ProcessResult result =
        testing::runProcess(testing::zelkPath(), {"extract", "-O", package, "a", "b"},
                            withStandardOutput(standardOutput));
    EXPECT_EQ(result.err, "standard output could not be written\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.signal, 0);
  }
  // Into a folder, as zelk_extract: every entry first, then the line.
  const testing::ProcessResult folder =
      testing::runProcess(testing::zelkPath(), {"extract", package, (dir_ / "out").string(), "b"},
                          withStandardOutput(testing::StandardOutput::ReaderGone));
  EXPECT_EQ(folder.err, "standard output could not be written\n");
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(testing::readTree(dir_ / "out"), (std::map<std::string, std::string>{{"b", "beta"}}));
}

}  // namespace
}  // namespace zelk
