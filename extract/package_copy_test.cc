/*
 * Runs each copy test twice, on a package loaded from its file and on one loaded from memory, and
 * expects the same results from both. SetUp builds the package and keeps its bytes in bytes_,
 * which serve as the reference: copied() sends runs through copyPackageRuns into a real output
 * file and reads that back, while bytesOf() cuts the same runs out of bytes_ for comparison.
 */
#include "extract/package_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/package_builder.h"
#include "extract/package_copy_test.h"
#include "tests/support/reader_oracle.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Held { OnDisk, InMemory };

// A package of a few hundred KiB, loaded from its file or from memory.
class CopyFixture : public ::testing::TestWithParam<Held> {
 protected:
  void SetUp() override {
    builder::PackagePlan plan = builder::livePackage();
    plan.entries = {builder::file("f", builder::patternBytes(std::size_t{300} << 10, 5))};
    bytes_ = builder::buildPackage(plan);
    testing::writeBytes(dir_ / "package", bytes_);
    LoadOutcome loaded =
        GetParam() == Held::OnDisk ? loadPackage(dir_ / "package") : oracle::loadBytes(bytes_);
    // A fatal failure here keeps the test body from running, so the tests can dereference package_
    // unchecked.
    ASSERT_EQ(loaded.status, LoadStatus::Accepted);
    package_.emplace(*loaded.package);
  }

  // The runs copied into a fresh output file, and what the file holds afterwards.
  std::pair<platform::CopyResult, std::string> copied(const std::vector<ByteRun>& runs) {
    const std::filesystem::path out = dir_ / "out";
    platform::OutputTree tree(out);
    EXPECT_EQ(tree.createFolders({}), platform::OpenStatus::Opened);
    platform::FileCreator creator(tree);
    // One test calls this many times on the same path. Expecting an empty file after ReadShort
    // relies on createFile leaving nothing of the previous call's contents.
    platform::CreatedFile created = creator.createFile({}, "copy");
    EXPECT_TRUE(created.file.has_value());
    if (!created.file) return {platform::CopyResult::WriteFailed, ""};
    platform::CopyBuffer buffer;
    const platform::CopyResult result = copyPackageRuns(*package_, runs, *created.file, buffer);
    // The output file is let go before its path is read back.
    created.file.reset();
    return {result, testing::readBytes(out / "copy")};
  }

  // The runs must lie inside bytes_, since nothing is checked here; callers ask only for runs that
  // should be copied.
  std::string bytesOf(const std::vector<ByteRun>& runs) const {
    std::string expected;
    for (const ByteRun& run : runs) {
      const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(run.offset);
      expected.append(from, from + static_cast<std::ptrdiff_t>(run.length));
    }
    return expected;
  }

  testing::TempDir dir_;
  Bytes bytes_;
  std::optional<StfsPackage> package_;
};

TEST_P(CopyFixture, RunsInsideAreCopiedInOrderAndARunOutsideReadsShort) {
  const std::uint64_t size = bytes_.size();
  std::vector<ByteRun> manySmall;
  // Offsets stay below size - 10, so each run of 10 bytes ends inside the package. 600 runs need
  // three gather writes in memory, and their jumping offsets would show a batch written out of
  // order.
  for (std::uint64_t i = 0; i < 600; ++i) manySmall.push_back({(i * 7919) % (size - 10), 10});
  struct Case {
    const char* what;
    std::vector<ByteRun> runs;
    platform::CopyResult result;
  };
  // The limits are met from both sides: size - 5000 plus 5000 ends exactly at the end, plus 5001
  // one byte past it. In the last case the sum of offset and length wraps round to 9, which a
  // plain comparison of that sum with the size would accept.
  const std::vector<Case> cases = {
      {"none", {}, platform::CopyResult::Copied},
      {"short and long runs, out of order",
       {{0x20000, 100}, {7, 4096}, {0x10000, std::uint64_t{200} << 10}},
       platform::CopyResult::Copied},
      {"more runs than one gather write takes", manySmall, platform::CopyResult::Copied},
      {"a run ending at the end", {{0, 10}, {size - 5000, 5000}}, platform::CopyResult::Copied},
      {"a run one byte past the end",
       {{0, 10}, {size - 5000, 5001}},
       platform::CopyResult::ReadShort},
      {"a run beyond the end", {{size + 1, 1}}, platform::CopyResult::ReadShort},
      {"a run whose end would wrap",
       {{std::numeric_limits<std::uint64_t>::max() - 10, 20}},
       platform::CopyResult::ReadShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [result, written] = copied(c.runs);
    EXPECT_EQ(result, c.result);
    // Every run is checked before a byte of the batch is written.
    EXPECT_EQ(written, result == platform::CopyResult::Copied ? bytesOf(c.runs) : "");
  }
}

// Bytes added to the package file after it was opened are never copied: the runs stop at the
// length it had then.
TEST_P(CopyFixture, NothingPastTheLengthWhenLoadedIsCopied) {
  {
    // The inner scope closes the stream, so the added bytes are in the file before anything is
    // copied. bytes_ keeps the old contents and the old length.
    std::ofstream more(dir_ / "package", std::ios::binary | std::ios::app);
    more << builder::patternBytes(std::size_t{100} << 10, 6);
  }
  const std::uint64_t size = bytes_.size();
  const std::vector<ByteRun> last = {{size - 100, 100}};
  EXPECT_EQ(copied(last), std::make_pair(platform::CopyResult::Copied, bytesOf(last)));
  // Both runs end inside the grown file: 101 bytes reach one byte into the addition, and 102400
  // bytes end at size + 102300, short of the new end at size + 102400. A check against the file's
  // present length would let them through.
  for (const std::uint64_t length : {std::uint64_t{101}, std::uint64_t{100} << 10}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(copied({{size - 100, length}}),
              std::make_pair(platform::CopyResult::ReadShort, std::string()));
  }
}

TEST_P(CopyFixture, AFileThatTakesNoBytesIsNotWritten) {
  // The file must exist first, as readOnlyOutputFile does not create it.
  testing::writeBytes(dir_ / "read-only", {});
  platform::OutputFile file = readOnlyOutputFile(dir_ / "read-only");
  platform::CopyBuffer buffer;
  for (const std::uint64_t length : {std::uint64_t{100}, std::uint64_t{100} << 10}) {
    SCOPED_TRACE(length);
    // Even the longer run ends at 4096 + 102400 = 106496, well inside a package holding a
    // 307200-byte file, so the failure can only come from writing and not from the range check.
    const std::vector<ByteRun> runs = {{0x1000, length}};
    EXPECT_EQ(copyPackageRuns(*package_, runs, file, buffer), platform::CopyResult::WriteFailed);
  }
}

// Only the package file itself has an identity that the output tree must keep clear of.
TEST_P(CopyFixture, OnlyAPackageOnDiskHasAFileIdentity) {
  const std::optional<platform::FileIdentity> identity = packageFileIdentity(*package_);
  if (GetParam() == Held::InMemory) {
    EXPECT_EQ(identity, std::nullopt);
    return;
  }
  // Opened a second time on its own, so the identity has to belong to the file and not to the
  // handle the package holds.
  const std::optional<platform::InputFile> file = platform::InputFile::open(dir_ / "package");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(identity, file->identity());
}

// The lambda gives the runs readable names, ending in /OnDisk and /InMemory instead of an index.
INSTANTIATE_TEST_SUITE_P(Both, CopyFixture, ::testing::Values(Held::OnDisk, Held::InMemory),
                         [](const ::testing::TestParamInfo<Held>& held) {
                           return held.param == Held::OnDisk ? "OnDisk" : "InMemory";
                         });

}  // namespace
}  // namespace zelk
