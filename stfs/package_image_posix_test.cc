// Loading what POSIX offers besides regular files: a pipe, which reports no size, a folder and an
// empty device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stfs/stfs_package.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTooSmall = "file too small";

// A pipe reports no size, so its bytes arrive only through reading on to end of file; the buffer
// grows from the heap onto pages on the way, keeping every byte.
TEST(LoadPackageOnPosix, ReadsAPipeToTheEnd) {
  for (const std::size_t size : {std::size_t{40000}, std::size_t{5} << 20}) {
    SCOPED_TRACE(size);
    Bytes bytes(size, 0);
    std::copy_n("PIRS", 4, bytes.begin());
    for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t put = write(ends[1], bytes.data() + sent, bytes.size() - sent);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      close(ends[1]);
    });
    const LoadOutcome outcome = loadPackage("/proc/self/fd/" + std::to_string(ends[0]));
    writer.join();
    close(ends[0]);
    ASSERT_EQ(outcome.status, LoadStatus::Accepted);
    EXPECT_EQ(outcome.package.source().file(), nullptr);  // held in memory
    Bytes read(outcome.package.size());
    EXPECT_TRUE(outcome.package.source().read(0, read));
    EXPECT_EQ(read, bytes);
  }
}

TEST(LoadPackageOnPosix, FolderIsNotOpenedAndAnEmptyDeviceIsTooSmall) {
  const testing::TempDir dir;
  EXPECT_EQ(loadPackage(dir.path()).status, LoadStatus::NotOpened);
  const LoadOutcome empty = loadPackage("/dev/null");
  EXPECT_EQ(empty.status, LoadStatus::Rejected);
  EXPECT_EQ(empty.reason, kTooSmall);
}

}  // namespace
}  // namespace zelk
