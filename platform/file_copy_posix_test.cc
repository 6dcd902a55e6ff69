// Copying the package's runs when the kernel will not, or fails: the calls that read and copy the
// package are made to fail for one run (injected_faults.h), so that a refusal, a short count, a
// copy that meets the package's end and a failed read each happen exactly where the test says.
// Every case ends in the tree and the line of a real extraction, or in the line of its failure.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "platform/injected_faults.h"
#include "stfs/file_table.h"
#include "tests/support/test_support.h"
#include "tool/run.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::ChainLayout;
using builder::file;
using builder::patternBytes;
using platform::Fault;
using platform::FaultRule;
using platform::IoCall;

// The `n`-th copy call fails with `error`.
FaultRule copyFails(std::uint64_t n, int error) {
  return {.calls = {IoCall::CopyRange}, .fault = {.error = error}, .first = n};
}

// Every use of `call` that reaches the bytes [from, to) of the package fails with EIO.
FaultRule failsTouching(IoCall call, std::uint64_t from, std::uint64_t to,
                        std::uint64_t count = platform::kEveryUse) {
  return {.calls = {call},
          .fault = platform::ioError(),
          .count = count,
          .touching = platform::PackageSpan{from, to}};
}

// Long runs split by the hash tables (copied by the kernel), runs too short for it, a tail cut
// short of its block.
builder::PackagePlan copiedPackage() {
  builder::PackagePlan plan = builder::livePackage();
  plan.entries = {
      file("long.bin", patternBytes(std::size_t{600} * builder::kBlock + 100, 1)),
      file("linked.bin", patternBytes(std::size_t{400} * builder::kBlock, 2), -1,
           ChainLayout::Linked),
      file("scattered.bin", patternBytes(std::size_t{40} * builder::kBlock + 7, 3), -1,
           ChainLayout::Scattered),
      file("small.txt", "small\n"),
  };
  return plan;
}

std::map<std::string, std::string> treeOf(const builder::PackagePlan& plan) {
  std::map<std::string, std::string> tree;
  for (const builder::EntryPlan& entry : plan.entries) tree[entry.name] = entry.contents;
  return tree;
}

class KernelCopy : public ::testing::Test {
 protected:
  void SetUp() override { testing::writePackage(package(), copiedPackage()); }

  fs::path package() const { return dir_ / "package"; }
  fs::path out() const { return dir_ / "out"; }

  // Where a file's first block lies in the package.
  std::uint64_t firstBlockOf(std::string_view name) const {
    const LoadOutcome loaded = loadPackage(package());
    const auto entries = readFileTable(*loaded.package);
    const auto* found =
        std::ranges::find_if(*entries, [&](const FileEntry& entry) { return entry.name == name; });
    if (found == entries->end()) {
      ADD_FAILURE() << name << " not in the package";
      return 0;
    }
    return loaded.package->blockOffset(found->startBlock);
  }

  struct Result {
    int status = -1;
    std::string err;
    std::uint64_t copies = 0;  // copy calls made
  };

  // One writer, so that the copy calls come in table order.
  Result extractWith(std::vector<FaultRule> rules) {
    // Last, a rule that fails nothing and counts the copy calls.
    rules.push_back({.calls = {IoCall::CopyRange}, .count = 0});
    const std::size_t counter = rules.size() - 1;
    const platform::InjectedFaults faults(std::move(rules));
    const std::string packageText = package().string();
    const std::string outText = out().string();
    const std::array<const char*, 2> args = {packageText.c_str(), outText.c_str()};
    std::ostringstream outStream;
    std::ostringstream errStream;
    Result result;
    result.status = run(args, outStream, errStream, {});
    result.err = errStream.str();
    result.copies = faults.uses(counter);
    return result;
  }

  testing::TempDir dir_;
};

TEST_F(KernelCopy, WhatTheKernelRefusesOrLeavesGoesThroughTheBuffer) {
  const auto expected = treeOf(copiedPackage());
  const Result whole = extractWith({});
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(testing::readTree(out()), expected);
  // The package's runs of 64 KiB and more were copied by the kernel, not all through the buffer.
  ASSERT_GE(whole.copies, 7u);
  struct Case {
    const char* what;
    FaultRule rule;
  };
  const std::vector<Case> cases = {
      {"cross-device refusal on the first copy", copyFails(1, EXDEV)},
      {"unsupported on a middle copy", copyFails(3, EOPNOTSUPP)},
      {"invalid on the last copy", copyFails(whole.copies, EINVAL)},
      {"no such call", copyFails(1, ENOSYS)},
      {"an I/O error on a copy, then the buffer reads and writes", copyFails(2, EIO)},
      {"interrupted before it copied anything", copyFails(2, EINTR)},
      {"short counts, none a whole block",
       {.calls = {IoCall::CopyRange},
        .fault = platform::shortCount(5000),
        .count = platform::kEveryUse}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    const Result result = extractWith({c.rule});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::readTree(out()), expected);
  }
}

TEST_F(KernelCopy, AReadThatFailsOrACopyThatMeetsTheEndIsADamagedPackage) {
  const std::uint64_t scattered = firstBlockOf("scattered.bin");
  const std::uint64_t linked = firstBlockOf("linked.bin");
  // What long.bin holds: space placed ahead for a large file never shows as its length.
  const std::uintmax_t longWhole = std::uintmax_t{600} * builder::kBlock + 100;
  const std::string packagePath = package().string();
  struct Case {
    const char* what;
    std::vector<FaultRule> rules;
    std::string err;
    std::uintmax_t longLength;
  };
  const std::vector<Case> cases = {
      {"a copy returns 0 before the run's end",
       {{.calls = {IoCall::CopyRange}, .fault = platform::shortCount(0)}},
       "damaged package: long.bin\n",
       0},
      {"a copy fails and so does the read of the rest",
       {failsTouching(IoCall::CopyRange, linked, linked + 1, 1),
        failsTouching(IoCall::ReadAt, linked, linked + 1)},
       "damaged package: linked.bin\n",
       longWhole},
      {"a read into the buffer fails",
       {failsTouching(IoCall::ReadAt, scattered, scattered + builder::kBlock)},
       "damaged package: scattered.bin\n",
       longWhole},
      // Last, as it cuts the package. Cut by another program while long.bin is copied: the
      // chains were checked against the length the file had, but linked.bin's bytes no longer
      // come.
      {"the package cut short during the run",
       {{.calls = {IoCall::CopyRange},
         .first = 2,
         .before =
             [&] {
               ASSERT_EQ(::truncate(packagePath.c_str(), static_cast<off_t>(linked + 10)), 0);
             }}},
       "damaged package: linked.bin\n",
       longWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    const Result result = extractWith(c.rules);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(fs::file_size(out() / "long.bin"), c.longLength);
  }
}

// A copy the output file refuses (here past the file-size limit) is done again through the
// buffer, whose write fails as well: the output file's line, not the package's.
TEST_F(KernelCopy, ACopyThatTheOutputRefusesIsAFailedWrite) {
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  limited.rlim_cur = rlim_t{256} * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Result result = extractWith({});
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_NE(std::signal(SIGXFSZ, oldHandler), SIG_ERR);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "can't write " + (out() / "long.bin").string() + "\n");
}

}  // namespace
}  // namespace zelk
