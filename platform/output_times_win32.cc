// The output tree's calls on Windows that read and set modification times, through the handle of
// what the tree opened.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "platform/nt_open_win32.h"
#include "platform/output_tree_calls.h"
#include "platform/seam_win32.h"

namespace zelk::platform::tree {
namespace {

// FILETIME counts 100-nanosecond ticks from 1601, 11,644,473,600 seconds before 1970.
constexpr std::int64_t kSecondsFrom1601 = 11'644'473'600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::uint32_t kNanosecondsPerTick = 100;

}  // namespace

bool setModifiedTime(NativeHandle handle, ModifiedTime time) {
  if (refusedHere(IoCall::SetTime)) return false;
  const auto ticks = static_cast<std::uint64_t>(
      (time.seconds + kSecondsFrom1601) * kTicksPerSecond + time.nanoseconds / kNanosecondsPerTick);
  FILETIME modified{};
  modified.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  modified.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return SetFileTime(toHandle(handle), nullptr, nullptr, &modified) != FALSE;
}

std::optional<ModifiedTime> modifiedTime(NativeHandle handle) {
  FILETIME modified{};
  if (refusedHere(IoCall::ReadTime) ||
      GetFileTime(toHandle(handle), nullptr, nullptr, &modified) == FALSE) {
    return std::nullopt;
  }
  const auto ticks = static_cast<std::int64_t>((std::uint64_t{modified.dwHighDateTime} << 32) |
                                               modified.dwLowDateTime);
  return ModifiedTime{ticks / kTicksPerSecond - kSecondsFrom1601,
                      static_cast<std::uint32_t>(ticks % kTicksPerSecond) * kNanosecondsPerTick};
}

}  // namespace zelk::platform::tree
