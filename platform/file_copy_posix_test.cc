// Copying the package's runs when the kernel will not, or fails: the calls that read and copy the
// package are replaced for one run (io_calls_posix.h), so that a refusal, a short count, a copy
// that meets the package's end and a failed read each happen exactly where the test says. Every
// case ends in the tree and the line of a real extraction, or in the line of its failure.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "platform/io_calls_posix.h"
#include "stfs/file_table.h"
#include "tests/support/test_support.h"
#include "tool/run.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::ChainLayout;
using builder::file;
using builder::patternBytes;

// What the replaced calls do, set before a run; the counters run during it.
struct Faults {
  int copyToFail = 0;                 // the copy call, counted from 1, that fails; 0 for none
  std::uint64_t copyFailingFrom = 0;  // or: the copy call that starts at this package offset
  int copyError = 0;                  // errno it fails with; 0 makes it copy nothing and return 0
  std::size_t mostPerCopy = 0;        // bytes one copy call moves at most; 0 for no cap
  std::uint64_t failReadsFrom = 0;    // positioned reads that touch [from, to) fail with EIO
  std::uint64_t failReadsTo = 0;
  int cutAtCopy = 0;            // before this copy call the package file is cut short
  std::uint64_t cutLength = 0;  // to this length
};

Faults faults;
std::atomic<int> copyCalls = 0;
std::string packagePath;

ssize_t faultyReadAt(int fd, void* into, std::size_t length, off_t offset) {
  const auto from = static_cast<std::uint64_t>(offset);
  if (from < faults.failReadsTo && from + length > faults.failReadsFrom) {
    errno = EIO;
    return -1;
  }
  return platform::systemIoCalls().readAt(fd, into, length, offset);
}

ssize_t faultyCopyRange(int from, off_t* fromOffset, int to, std::size_t length) {
  const int call = ++copyCalls;
  if (call == faults.cutAtCopy) {
    if (::truncate(packagePath.c_str(), static_cast<off_t>(faults.cutLength)) != 0) return -1;
  }
  const bool failing = call == faults.copyToFail ||
                       (faults.copyFailingFrom != 0 &&
                        static_cast<std::uint64_t>(*fromOffset) == faults.copyFailingFrom);
  if (failing) {
    if (faults.copyError == 0) return 0;
    errno = faults.copyError;
    return -1;
  }
  if (faults.mostPerCopy != 0) length = std::min(length, faults.mostPerCopy);
  return platform::systemIoCalls().copyRange(from, fromOffset, to, length);
}

constexpr platform::IoCalls kFaultyCalls = {faultyReadAt, faultyCopyRange};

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
  void TearDown() override { platform::replaceIoCalls(nullptr); }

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
  };

  // One writer, so that the copy calls come in table order.
  Result extractWith(const Faults& set) {
    faults = set;
    copyCalls = 0;
    packagePath = package().string();
    platform::replaceIoCalls(&kFaultyCalls);
    const std::string packageText = package().string();
    const std::string outText = out().string();
    const std::array<const char*, 2> args = {packageText.c_str(), outText.c_str()};
    std::ostringstream outStream;
    std::ostringstream errStream;
    Result result;
    result.status = run(args, outStream, errStream, {});
    platform::replaceIoCalls(nullptr);
    result.err = errStream.str();
    return result;
  }

  testing::TempDir dir_;
};

TEST_F(KernelCopy, WhatTheKernelRefusesOrLeavesGoesThroughTheBuffer) {
  const auto expected = treeOf(copiedPackage());
  ASSERT_EQ(extractWith({}).status, 0);
  ASSERT_EQ(testing::readTree(out()), expected);
  // The package's runs of 64 KiB and more were copied by the kernel, not all through the buffer.
  const int copies = copyCalls.load();
  ASSERT_GE(copies, 7);
  struct Case {
    const char* what;
    Faults faults;
  };
  const std::vector<Case> cases = {
      {"cross-device refusal on the first copy", {.copyToFail = 1, .copyError = EXDEV}},
      {"unsupported on a middle copy", {.copyToFail = 3, .copyError = EOPNOTSUPP}},
      {"invalid on the last copy", {.copyToFail = copies, .copyError = EINVAL}},
      {"no such call", {.copyToFail = 1, .copyError = ENOSYS}},
      {"an I/O error on a copy, then the buffer reads and writes",
       {.copyToFail = 2, .copyError = EIO}},
      {"short counts, none a whole block", {.mostPerCopy = 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    const Result result = extractWith(c.faults);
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
  struct Case {
    const char* what;
    Faults faults;
    std::string err;
    std::uintmax_t longLength;
  };
  const std::vector<Case> cases = {
      {"a copy returns 0 before the run's end",
       {.copyToFail = 1, .copyError = 0},
       "damaged package: long.bin\n",
       0},
      {"a copy fails and so does the read of the rest",
       {.copyFailingFrom = linked,
        .copyError = EIO,
        .failReadsFrom = linked,
        .failReadsTo = linked + 1},
       "damaged package: linked.bin\n",
       longWhole},
      {"a read into the buffer fails",
       {.failReadsFrom = scattered, .failReadsTo = scattered + builder::kBlock},
       "damaged package: scattered.bin\n",
       longWhole},
      // Last, as it cuts the package. Cut by another program while long.bin is copied: the
      // chains were checked against the length the file had, but linked.bin's bytes no longer
      // come.
      {"the package cut short during the run",
       {.cutAtCopy = 2, .cutLength = linked + 10},
       "damaged package: linked.bin\n",
       longWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    const Result result = extractWith(c.faults);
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
