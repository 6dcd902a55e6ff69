// Loading from a named pipe, which reports no size (Windows).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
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
  const std::wstring name = L"\\\\.\\pipe\\zelk-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::thread writer([&] {
    ConnectNamedPipe(pipe, nullptr);
    DWORD written = 0;
    WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    FlushFileBuffers(pipe);
    CloseHandle(pipe);  // the reader sees the end of the file
  });

  const LoadOutcome outcome = loadPackage(name);
  writer.join();
  ASSERT_EQ(outcome.status, LoadStatus::Accepted);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), outcome.package.image.begin(),
                         outcome.package.image.end()));
}

}  // namespace
}  // namespace zelk
