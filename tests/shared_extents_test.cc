// On a copy-on-write file system the kernel's copy shares the package's blocks with the extracted
// files instead of writing them again. An XFS image made with reflink=1 is mounted on a loop
// device for the test (which needs root) and always unmounted and removed again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::ChainLayout;
using builder::file;
using builder::patternBytes;

// mkfs.xfs makes no file system smaller than 300 MB.
constexpr std::uint64_t kImageBytes = std::uint64_t{320} << 20;

class MountedXfs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a loop image is allowed to root only";
    const fs::path image = dir_ / "xfs.img";
    { std::ofstream(image, std::ios::binary).flush(); }
    fs::resize_file(image, kImageBytes);  // sparse
    const testing::ProcessResult made =
        testing::runProcess("/usr/sbin/mkfs.xfs", {"-q", "-m", "reflink=1", image.string()});
    ASSERT_EQ(made.status, 0) << "mkfs.xfs (scripts/install-deps installs xfsprogs): " << made.err;
    fs::create_directory(mountPoint());
    const testing::ProcessResult mounted =
        testing::runProcess("/usr/bin/mount", {"-o", "loop", image.string(), mountPoint()});
    if (mounted.status != 0) GTEST_SKIP() << "the loop image cannot be mounted: " << mounted.err;
    mounted_ = true;
  }

  // Runs whether the test passed or not.
  void TearDown() override {
    if (mounted_) testing::runProcess("/usr/bin/umount", {mountPoint()});
  }

  std::string mountPoint() const { return (dir_ / "mnt").string(); }
  fs::path onXfs(const std::string& name) const { return dir_ / "mnt" / name; }

  testing::TempDir dir_;  // removed with the image after TearDown has unmounted it
  bool mounted_ = false;
};

// The share of a file's blocks in extents that filefrag marks shared.
double sharedShare(const fs::path& path) {
  const testing::ProcessResult listed = testing::runProcess("/usr/sbin/filefrag", {"-v", path});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::istringstream lines(listed.out);
  double total = 0;
  double shared = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ':');) fields.push_back(cell);
    if (fields.size() < 5 || fields[0].find_first_not_of(' ') == std::string::npos) continue;
    const std::string number = fields[0].substr(fields[0].find_first_not_of(' '));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    const double length = std::stod(fields[3]);
    total += length;
    if (fields.back().find("shared") != std::string::npos) shared += length;
  }
  return total == 0 ? 0 : shared / total;
}

TEST_F(MountedXfs, ExtractedBlocksAreSharedWithThePackage) {
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {
      file("big.bin", patternBytes(std::size_t{40} << 20, 1)),
      file("linked.bin", patternBytes(std::size_t{8} << 20, 2), -1, ChainLayout::Linked),
      file("small.txt", "small\n")};
  testing::writePackage(onXfs("package"), plan);
  const testing::ProcessResult result =
      testing::runTool({onXfs("package").string(), onXfs("out").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  std::map<std::string, std::string> expected;
  for (const builder::EntryPlan& entry : plan.entries) expected[entry.name] = entry.contents;
  EXPECT_EQ(testing::readTree(onXfs("out")), expected);
  // Every run of 170 blocks between two hash tables is shared; only the last, partial block of
  // each file is copied.
  EXPECT_GE(sharedShare(onXfs("out") / "big.bin"), 0.99);
  EXPECT_GE(sharedShare(onXfs("out") / "linked.bin"), 0.99);
}

}  // namespace
}  // namespace zelk
