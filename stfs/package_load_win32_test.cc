// Loading what Windows offers besides regular files: a named pipe, which reports no size, a
// folder and the empty NUL device.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "stfs/stfs_package.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTooSmall = "file too small";

// A pipe reports no size, so its bytes arrive only through reading on to end of file; the buffer
// grows from the heap onto pages on the way, keeping every byte.
TEST(LoadPackageOnWindows, ReadsAPipeToTheEnd) {
  for (const std::size_t size : {std::size_t{40000}, std::size_t{5} << 20}) {
    SCOPED_TRACE(size);
    Bytes bytes(size, 0);
    std::copy_n("PIRS", 4, bytes.begin());
    for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    const std::wstring name = L"\\\\.\\pipe\\zelk-test-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(size);
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::thread writer([&] {
      ConnectNamedPipe(pipe, nullptr);
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        DWORD put = 0;
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - sent, 1 << 16));
        if (!WriteFile(pipe, bytes.data() + sent, ask, &put, nullptr) || put == 0) break;
        sent += put;
      }
      FlushFileBuffers(pipe);
      CloseHandle(pipe);  // the reader sees the end of the file
    });
    const LoadOutcome outcome = loadPackage(name);
    writer.join();
    ASSERT_EQ(outcome.status, LoadStatus::Accepted);
    EXPECT_TRUE(std::holds_alternative<PackageInMemory>(outcome.package->source().copyOrigin()));
    Bytes read(outcome.package->size());
    EXPECT_TRUE(outcome.package->source().read(0, read));
    EXPECT_EQ(read, bytes);
  }
}

TEST(LoadPackageOnWindows, FolderIsNotOpenedAndAnEmptyDeviceIsTooSmall) {
  const testing::TempDir dir;
  EXPECT_EQ(loadPackage(dir.path()).status, LoadStatus::NotOpened);
  const LoadOutcome empty = loadPackage(L"NUL");
  EXPECT_EQ(empty.status, LoadStatus::Rejected);
  EXPECT_EQ(empty.reason, kTooSmall);
}

}  // namespace
}  // namespace zelk
