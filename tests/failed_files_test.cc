// What a file that fails keeps: the bytes that reached it and no more, its placed space given back,
// whether the file-size limit refused a write or the package was cut short during the run; and a
// close interrupted by a signal, which Linux has closed all the same, is no failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "platform/injected_faults.h"
#include "tests/support/refused_run.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::ChainLayout;
using builder::EntryPlan;
using builder::PackagePlan;
using platform::FaultRule;
using platform::IoCall;
using testing::TempDir;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint32_t kClaimed = 600 << 20;  // what the looping file's entry records
constexpr std::uint32_t kLoopBlock = 1;

std::string blockContents() { return builder::patternBytes(builder::kBlock, 23); }

// One file whose single block names itself: it claims 600 MiB, all of which the tool tells the
// file system to place at once, from a package of a few blocks.
builder::Bytes loopingPackage() {
  PackagePlan plan = builder::livePackage();
  EntryPlan looping = builder::file("loop.bin", blockContents(), -1, ChainLayout::Linked);
  looping.firstDataBlock = kLoopBlock;
  looping.blockCount = 0xFFFFFF;
  looping.size = kClaimed;
  plan.entries = {looping};
  builder::PackageBuilder layout(plan.header);
  layout.bytes() = builder::buildPackage(plan);
  layout.setNextBlock(kLoopBlock, kLoopBlock);
  return layout.bytes();
}

std::uint64_t dataOffset() {
  return builder::PackageBuilder(builder::livePackage().header).dataBlockOffset(kLoopBlock);
}

struct OnDisk {
  std::uint64_t length = 0;
  std::uint64_t allocated = 0;  // bytes of disk the file holds, placed space included
};

OnDisk onDisk(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {static_cast<std::uint64_t>(status.st_size),
          static_cast<std::uint64_t>(status.st_blocks) * 512};
}

// Why placing space ahead cannot be seen in `folder`, if it cannot: there is nothing to give back.
std::optional<std::string> noPlacedSpace(const fs::path& folder) {
  const fs::path probe = folder / "placing";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create a file in " + folder.string();
  const int placed = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 8 << 20);
  const int error = errno;
  ::close(fd);
  fs::remove(probe);
  if (placed != 0) return std::string("the file system places no space ahead: ") + strerror(error);
  return std::nullopt;
}

// Every byte the file kept is the package's; the file holds little more disk than its length.
void expectKeptOnly(const fs::path& path, std::uint64_t length) {
  const OnDisk kept = onDisk(path);
  EXPECT_EQ(kept.length, length);
  EXPECT_LE(kept.allocated, length + kMiB) << "the placed space was not given back";
  std::string expected;
  while (expected.size() < length) expected += blockContents();
  expected.resize(static_cast<std::size_t>(length));
  EXPECT_EQ(testing::readBytes(path), expected);
}

// `ulimit -f 100` as a shell leaves it: the first write is cut at the limit, the next refused.
TEST(FailedFile, RefusedAtTheFileSizeLimitKeepsOnlyWhatWasWritten) {
  const TempDir dir;
  if (const std::optional<std::string> reason = noPlacedSpace(dir.path())) GTEST_SKIP() << *reason;
  testing::writeBytes(dir / "pkg.con", loopingPackage());
  testing::ProcessOptions options;
  options.workingDirectory = dir.path();
  options.fileSizeLimit = 100 << 10;
  const testing::ProcessResult result = testing::runTool({"pkg.con", "out"}, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "can't write out/loop.bin\n");
  expectKeptOnly(dir / "out" / "loop.bin", 100 << 10);
}

// The package file cut short once a few MiB of the file are out: the reads that follow find its
// end, and the file keeps what was written before.
TEST(FailedFile, CutShortDuringTheRunKeepsOnlyWhatWasWritten) {
  const TempDir dir;
  if (const std::optional<std::string> reason = noPlacedSpace(dir.path())) GTEST_SKIP() << *reason;
  const fs::path package = dir / "pkg.con";
  testing::writeBytes(package, loopingPackage());
  // Each block of the looping chain is a run of its own, read into the copy buffer; 1 MiB of
  // them is one write.
  constexpr std::uint64_t kBlocksBeforeTheCut = 3 * 256 + 10;
  const FaultRule cut{.calls = {IoCall::ReadAt, IoCall::CopyRange},
                      .first = kBlocksBeforeTheCut + 1,
                      .touching = platform::PackageSpan{dataOffset(), dataOffset() + 1},
                      .before = [&] { fs::resize_file(package, dataOffset()); }};
  for (const unsigned workers : {1u, 8u}) {
    SCOPED_TRACE(std::to_string(workers) + " writers");
    testing::writeBytes(package, loopingPackage());
    fs::remove_all(dir / "out");
    RunOptions options;
    options.workers = workers;
    const testing::RefusedRun result =
        testing::runRefusing({package.string(), (dir / "out").string()}, {cut}, options);
    EXPECT_EQ(result.err, "damaged package: loop.bin\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.applied.front(), 1u);
    expectKeptOnly(dir / "out" / "loop.bin", 3 * kMiB);
  }
}

// Linux has closed the descriptor when a signal interrupts close: the file is written, and a
// second close, which could close a descriptor another thread has just been given, is never made.
TEST(FailedFile, InterruptedCloseIsNoFailure) {
  const TempDir dir;
  PackagePlan plan = builder::livePackage();
  plan.entries = {builder::file("a", "alpha\n"), builder::file("b", "bravo\n")};
  testing::writePackage(dir / "pkg.con", plan);
  const testing::RefusedRun result = testing::runRefusing(
      {(dir / "pkg.con").string(), (dir / "out").string()},
      {{.calls = {IoCall::CloseOutput}, .fault = {.error = EINTR}, .count = platform::kEveryUse}});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.applied.front(), 2u);
  EXPECT_EQ(testing::readTree(dir / "out"),
            (std::map<std::string, std::string>{{"a", "alpha\n"}, {"b", "bravo\n"}}));
}

}  // namespace
}  // namespace zelk
