// The machine around the run, as hostile as the package: standard output that cannot be written,
// a file-size limit, and packages that are pipes or devices without end. Each ends in a line and
// a status, never in a death or a hang. All run the built tool, with SIGPIPE and SIGXFSZ at their
// defaults as a shell leaves them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::PackagePlan;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::StandardOutput;
using testing::TempDir;
using Tree = std::map<std::string, std::string>;

constexpr const char* kOutputLost = "standard output could not be written\n";
constexpr const char* kNotStfs = ": not an Xbox 360 package (STFS)\n";
constexpr const char* kTooSmall = ": file too small\n";

// Enough files that a run killed at its title line would leave most of them unwritten.
PackagePlan manyFiles(Tree& tree) {
  PackagePlan plan = builder::livePackage();
  plan.entries.push_back(builder::directory("d"));
  tree["d"] = "<dir>";
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string contents = builder::patternBytes(static_cast<std::size_t>(i) * 3000 + 1,
                                                       static_cast<std::uint32_t>(i));
    plan.entries.push_back(builder::file(name, contents, i % 2 == 0 ? 0 : -1));
    tree[(i % 2 == 0 ? "d/" : "") + name] = contents;
  }
  return plan;
}

// The extraction finishes whatever became of standard output; its failure alone makes status 1
// with the one line for it, and a failure of the extraction itself keeps its own line.
TEST(StandardOutputLost, ExtractionFinishesAndTheStatusIsOne) {
  struct Output {
    const char* what;
    StandardOutput standardOutput;
  };
  const std::vector<Output> outputs = {
      {"on /dev/full", StandardOutput::Full},
      {"closed", StandardOutput::Closed},
      {"a pipe whose reader has gone", StandardOutput::ReaderGone},
  };
  for (const Output& output : outputs) {
    SCOPED_TRACE(output.what);
    TempDir dir;
    Tree expected;
    testing::writePackage(dir / "whole.con", manyFiles(expected));
    PackagePlan damaged = builder::livePackage();
    damaged.entries = {builder::file("a", "alpha"), builder::file("b", "bravo")};
    damaged.entries[1].startBlock = 0xFFFFF0;
    testing::writePackage(dir / "damaged.con", damaged);
    ProcessOptions options;
    options.workingDirectory = dir.path();
    options.standardOutput = output.standardOutput;

    const ProcessResult whole = testing::runTool({"whole.con", "out"}, options);
    EXPECT_EQ(whole.signal, 0);
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.err, kOutputLost);
    EXPECT_EQ(testing::readTree(dir / "out"), expected);

    const ProcessResult failed = testing::runTool({"damaged.con", "out2"}, options);
    EXPECT_EQ(failed.signal, 0);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "damaged package: b\n");
    EXPECT_EQ(testing::readTree(dir / "out2"), (Tree{{"a", "alpha"}}));
  }
}

// As `ulimit -f 8` leaves it for a shell's child: a write past the limit is refused, not fatal.
TEST(FileSizeLimit, WritePastTheLimitCannotBeWritten) {
  TempDir dir;
  PackagePlan plan = builder::livePackage();
  plan.entries = {builder::file("small", "small"),
                  builder::file("big", builder::patternBytes(std::size_t{3} * builder::kBlock, 9))};
  testing::writePackage(dir / "pkg.con", plan);
  ProcessOptions options;
  options.workingDirectory = dir.path();
  options.fileSizeLimit = 2 * builder::kBlock;
  const ProcessResult result = testing::runTool({"pkg.con", "out"}, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "can't write out/big\n");
  EXPECT_EQ(result.out, "Title 4D5307E6, 2 entries\n");
  EXPECT_EQ(testing::readBytes(dir / "out" / "small"), "small");
}

// Under `ulimit -f 100` the one-by-one walk stops at the first write past 100 KiB, and what it
// leaves is what any run leaves, with one writer or with all: a path written once with a later
// entry's contents, before the refused write, is written again with its last contents before it,
// and no later entry's file is made. It used to keep the later contents.
TEST(FileSizeLimit, TheTreeIsWhatWritingTheEntriesOneByOneLeaves) {
  constexpr std::uint64_t kLimit = std::uint64_t{100} * 1024;
  const std::string big = builder::patternBytes(300'000, 11);
  const std::string small = builder::patternBytes(50'000, 12);
  const std::string cut = big.substr(0, kLimit);
  struct Case {
    const char* what;
    std::vector<builder::EntryPlan> entries;
    std::string line;
    Tree tree;
  };
  const std::vector<Case> cases = {
      {"x, big.bin, x",
       {builder::file("x", "AAAA"), builder::file("big.bin", big), builder::file("x", "CCCC")},
       "can't write out/big.bin\n",
       {{"x", "AAAA"}, {"big.bin", cut}}},
      {"x twice before big.bin, once after, and a file after",
       {builder::file("x", "AAAA"), builder::file("x", "BBBB"), builder::file("big.bin", big),
        builder::file("x", "CCCC"), builder::file("y", "YYYY")},
       "can't write out/big.bin\n",
       {{"x", "BBBB"}, {"big.bin", cut}}},
      {"in a folder, in table order for names equal but for case",
       {builder::directory("d"), builder::file("x", "AAAA", 0), builder::file("big.bin", big, 0),
        builder::file("x", "CCCC", 0), builder::file("q", "q"), builder::file("Q", "Q")},
       "can't write out/d/big.bin\n",
       {{"d", "<dir>"}, {"d/x", "AAAA"}, {"d/big.bin", cut}}},
      {"a path whose later contents are too large: the entries before them are written",
       {builder::file("f", small), builder::file("x", "AAAA"), builder::file("f", big),
        builder::file("y", "YYYY")},
       "can't write out/f\n",
       {{"f", cut}, {"x", "AAAA"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    PackagePlan plan = builder::livePackage();
    plan.entries = c.entries;
    testing::writePackage(dir / "pkg.con", plan);
    ProcessOptions options;
    options.workingDirectory = dir.path();
    options.fileSizeLimit = kLimit;
    for (const bool oneWriter : {true, false}) {
      SCOPED_TRACE(oneWriter ? "one writer" : "a writer on each processor");
      const std::string folder = oneWriter ? "one" : "all";
      std::vector<std::string> args = {"-c", "0", testing::toolPath(), "pkg.con", folder};
      if (!oneWriter) args.erase(args.begin(), args.begin() + 3);
      const ProcessResult result =
          testing::runProcess(oneWriter ? "/usr/bin/taskset" : testing::toolPath(), args, options);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, 1);
      std::string line = c.line;
      line.replace(line.find("out/"), 3, folder);
      EXPECT_EQ(result.err, line);
      EXPECT_TRUE(testing::readTree(dir / folder) == c.tree) << "the tree differs";
    }
  }
}

// Endless streams that are no package are refused as soon as their first bytes show it. The
// address-space limit keeps a run that read on from taking the machine's memory with it.
TEST(EndlessStream, NoPackageIsRefusedWithoutReadingOn) {
  struct Stream {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string argument;  // the package argument the tool was given
  };
  const std::vector<Stream> streams = {
      {"/dev/zero", testing::toolPath(), {"/dev/zero", "out"}, "/dev/zero"},
      {"/dev/urandom", testing::toolPath(), {"/dev/urandom", "out"}, "/dev/urandom"},
      {"yes through a pipe",
       "/bin/sh",
       {"-c", "yes | exec \"$0\" /dev/stdin out", testing::toolPath()},
       "/dev/stdin"},
  };
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.what);
    TempDir dir;
    ProcessOptions options;
    options.workingDirectory = dir.path();
    if (!testing::kUnderSanitizer) options.addressSpaceLimit = std::uint64_t{1} << 30;
    const ProcessResult result = testing::runProcess(stream.program, stream.args, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, stream.argument + kNotStfs);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// The smallest address-space limit, in steps of `step`, under which the tool starts and answers
// --version: below it the loader cannot map the libraries, or memory runs out before `main` has
// its arguments, when not even the exception that would say so can be made.
std::optional<std::uint64_t> leastLimitToStart(std::uint64_t from, std::uint64_t to,
                                               std::uint64_t step) {
  ProcessOptions options;
  for (std::uint64_t limit = from; limit <= to; limit += step) {
    options.addressSpaceLimit = limit;
    const ProcessResult result = testing::runTool({"--version"}, options);
    if (result.status == 0 && result.out.starts_with("zelk_extract ")) return limit;
  }
  return std::nullopt;
}

// A package through a pipe is held whole, and memory may run out at any of its steps of growth:
// the first buffer from the heap, the first one mapped on its own, or a mapped one moved to a
// larger range. Swept over address-space limits from the least the tool starts under to one that
// reaches the last step, each run ends in `out of memory`, never in a signal.
TEST(ExhaustedMemory, AStreamOutOfMemoryAtAnyStepOfItsGrowthEndsInItsLine) {
  if (testing::kUnderSanitizer) GTEST_SKIP() << "no address-space limit under the sanitizers";
  constexpr std::uint64_t kStep = std::uint64_t{256} << 10;
  const std::optional<std::uint64_t> least =
      leastLimitToStart(std::uint64_t{2} << 20, std::uint64_t{64} << 20, kStep);
  ASSERT_TRUE(least) << "the tool starts under no limit up to 64 MiB";
  PackagePlan plan = builder::livePackage();
  plan.entries = {builder::file("big", builder::patternBytes(std::size_t{24} << 20, 3))};
  const builder::Bytes package = builder::buildPackage(plan);
  TempDir dir;
  ProcessOptions options;
  options.workingDirectory = dir.path();
  options.standardInput = std::string(package.begin(), package.end());
  // From the first buffer to past the one that moves from 8 to 16 MiB.
  for (std::uint64_t limit = *least; limit <= *least + (std::uint64_t{14} << 20); limit += kStep) {
    SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
    options.addressSpaceLimit = limit;
    const ProcessResult result = testing::runTool({"/dev/stdin", "out"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "out of memory\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// The same bytes give the same line whether they come as a file or through a pipe.
TEST(EndlessStream, StreamIsJudgedAsTheSameBytesInAFile) {
  PackagePlan plan = builder::livePackage();
  plan.entries = {builder::file("a", "alpha")};
  const builder::Bytes package = builder::buildPackage(plan);
  struct Case {
    const char* what;
    builder::Bytes bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"100 bytes", builder::Bytes(100, 0x41), kTooSmall},
      {"a package cut short of a block",
       builder::Bytes(package.begin(), package.begin() + builder::kBlock - 1), kTooSmall},
      {"a block with no magic", builder::Bytes(builder::kBlock, 'x'), kNotStfs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::writeBytes(dir / "pkg.con", c.bytes);
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const ProcessResult asFile = testing::runTool({"pkg.con", "out"}, options);
    options.standardInput = std::string(c.bytes.begin(), c.bytes.end());
    const ProcessResult asStream = testing::runTool({"/dev/stdin", "out"}, options);
    EXPECT_EQ(asFile.err, "pkg.con" + c.reason);
    EXPECT_EQ(asStream.err, "/dev/stdin" + c.reason);
    EXPECT_EQ(asFile.status, 1);
    EXPECT_EQ(asStream.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

}  // namespace
}  // namespace zelk
