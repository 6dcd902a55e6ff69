#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/kernel_copy.h"
#include "platform/seam_posix.h"

namespace zelk::platform {
namespace {

// One call moves at most about 2 GiB; asking for more only gets a short count.
constexpr std::uint64_t kLargestCopy = 0x7FFFF000;

// On ext4 the kernel copies a pipe's worth (64 KiB) at a time, each piece starting as the call
// did relative to the output's pages, and the page cache gives large pages only to writes that
// start on their boundaries: a run that starts part-way into 64 KiB would be written in pairs of
// pages throughout. Its first call therefore stops at the boundary (a 1 GiB file in runs between
// hash tables: 0.36 s instead of 0.56 s). Where the kernel shares extents instead (XFS, btrfs)
// each call is a transaction of its own and the extra call only costs, so this is done on ext4
// alone, where it was measured.
constexpr std::uint64_t kAlignedCopy = std::uint64_t{64} << 10;
constexpr decltype(statfs::f_type) kExt4Magic = 0xEF53;

bool copiesThroughPages(int to) {
  struct statfs where {};
  return posixCall(IoCall::AskOutput, [&] { return ::fstatfs(to, &where); }) == 0 &&
         where.f_type == kExt4Magic;
}

// How many bytes the first call should copy before the rest follows; 0 when the run needs no
// first call of its own. Neither question is more than a hint: a refusal leaves the run whole.
std::uint64_t bytesToBoundary(int to) {
  const off_t position = posixCall(IoCall::AskOutput, [&] { return ::lseek(to, 0, SEEK_CUR); });
  if (position < 0) return 0;
  const std::uint64_t intoPiece = static_cast<std::uint64_t>(position) % kAlignedCopy;
  if (intoPiece == 0 || !copiesThroughPages(to)) return 0;
  return kAlignedCopy - intoPiece;
}

bool isRefusal(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

// Short counts are normal: a file system that shares extents stops at a block boundary, and the
// unaligned tail comes with the next call.
KernelCopy copyInKernel(const InputFile& from, FileRun run, OutputFile& to) {
  off_t offset = static_cast<off_t>(run.offset);
  const int input = static_cast<int>(from.nativeHandle());
  const int output = static_cast<int>(to.nativeHandle());
  const std::uint64_t boundary = bytesToBoundary(output);
  KernelCopy copy;
  while (copy.copied < run.length) {
    const std::uint64_t upTo = copy.copied < boundary ? std::min(boundary, run.length) : run.length;
    const std::uint64_t ask = std::min(upTo - copy.copied, kLargestCopy);
    const ssize_t moved = posixTransfer(
        IoCall::CopyRange, static_cast<std::size_t>(ask),
        [&](std::size_t most) {
          return ::copy_file_range(input, &offset, output, nullptr, most, 0);
        },
        static_cast<std::uint64_t>(offset));
    if (moved > 0) {
      copy.copied += static_cast<std::uint64_t>(moved);
      to.addWritten(static_cast<std::uint64_t>(moved));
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
