// The output tree's calls on POSIX that read and set modification times, through the handle of
// what the tree opened.
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/output_tree_calls.h"
#include "platform/seam_posix.h"

namespace zelk::platform::tree {

bool setModifiedTime(NativeHandle handle, ModifiedTime time) {
  const std::array<timespec, 2> times = {
      {{0, UTIME_OMIT}, {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}}};
  const int fd = static_cast<int>(handle);
  return posixCall(IoCall::SetTime, [&] { return ::futimens(fd, times.data()); }) == 0;
}

std::optional<ModifiedTime> modifiedTime(NativeHandle handle) {
  struct stat status {};
  const int fd = static_cast<int>(handle);
  if (posixCall(IoCall::ReadTime, [&] { return ::fstat(fd, &status); }) != 0) return std::nullopt;
  return ModifiedTime{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                      static_cast<std::uint32_t>(status.st_mtim.tv_nsec)};
}

}  // namespace zelk::platform::tree
