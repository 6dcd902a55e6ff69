#include <algorithm>
#include <cerrno>

#include "platform/io_calls_posix.h"
#include "platform/kernel_copy.h"

namespace zelk::platform {
namespace {

// One call moves at most about 2 GiB; asking for more only gets a short count.
constexpr std::uint64_t kLargestCopy = 0x7FFFF000;

bool isRefusal(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

// Short counts are normal: a file system that shares extents stops at a block boundary, and the
// unaligned tail comes with the next call.
KernelCopy copyInKernel(const InputFile& from, FileRun run, OutputFile& to) {
  const IoCalls& calls = ioCalls();
  off_t offset = static_cast<off_t>(run.offset);
  KernelCopy copy;
  while (copy.copied < run.length) {
    const std::uint64_t ask = std::min(run.length - copy.copied, kLargestCopy);
    const ssize_t moved =
        calls.copyRange(static_cast<int>(from.nativeHandle()), &offset,
                        static_cast<int>(to.nativeHandle()), static_cast<std::size_t>(ask));
    if (moved > 0) {
      copy.copied += static_cast<std::uint64_t>(moved);
      continue;
    }
    if (moved == 0) {
      copy.stop = KernelStop::Ended;
      return copy;
    }
    if (errno == EINTR) continue;
    copy.stop = isRefusal(errno) ? KernelStop::Refused : KernelStop::Failed;
    return copy;
  }
  return copy;
}

}  // namespace zelk::platform
