// Loading from a pipe, which reports no size (POSIX).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "stfs/stfs_package.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A pipe reports no size, so its bytes arrive only through reading on to end of file.
TEST(LoadPackageFromAPipe, ReadsAFileWhoseSizeIsUnknownToTheEnd) {
  Bytes bytes(40000, 0);
  std::copy_n("PIRS", 4, bytes.begin());
  for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(ends[1]);

  const LoadOutcome outcome = loadPackage("/proc/self/fd/" + std::to_string(ends[0]));
  close(ends[0]);
  ASSERT_EQ(outcome.status, LoadStatus::Accepted);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), outcome.package.image.begin(),
                         outcome.package.image.end()));
}

}  // namespace
}  // namespace zelk
