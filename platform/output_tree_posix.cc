// The output tree's calls on POSIX: every name opened beneath the descriptor of the folder above,
// with O_NOFOLLOW, so that no link is ever followed, and without crossing a mount
// (open_beneath_posix.h).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "platform/file_identity_posix.h"
#include "platform/open_beneath_posix.h"
#include "platform/output_tree.h"
#include "platform/output_tree_calls.h"
#include "platform/seam_posix.h"

namespace zelk::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Never truncating before the check; never waiting for a FIFO's reader; never a terminal taken
// as the controlling one.
constexpr int kExistingFileFlags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
constexpr std::size_t kPiecesPerCall = IOV_MAX;

int toFd(NativeHandle handle) { return static_cast<int>(handle); }

// Names are at most 63 bytes and hold no zero byte, so a fixed buffer terminates them.
class NameText {
 public:
  explicit NameText(std::string_view name) {
    const std::size_t length = std::min(name.size(), text_.size() - 1);
    std::copy_n(name.begin(), length, text_.begin());
    text_[length] = '\0';
  }
  const char* text() const { return text_.data(); }

 private:
  std::array<char, 256> text_;  // only the name and its terminator are ever read
};

bool isRegularFileAt(int folder, const char* name) {
  struct stat status {};
  return posixCall(IoCall::StatOutput,
                   [&] { return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW); }) == 0 &&
         S_ISREG(status.st_mode);
}

// Drops the pieces, whole or in part, that a write has taken.
void advance(std::span<iovec>& pieces, std::size_t written) {
  while (!pieces.empty() && written >= pieces.front().iov_len) {
    written -= pieces.front().iov_len;
    pieces = pieces.subspan(1);
  }
  if (written > 0) {
    pieces.front().iov_base = static_cast<std::uint8_t*>(pieces.front().iov_base) + written;
    pieces.front().iov_len -= written;
  }
}

ssize_t gather(int fd, std::span<const iovec> pieces) {
  return ::writev(fd, pieces.data(), static_cast<int>(pieces.size()));
}

// One gather write of the pieces; with a short count injected, of a copy of them cut to it.
ssize_t writeSome(int fd, std::span<const iovec> pieces) {
  const std::optional<Fault> fault = injectedFault(IoCall::Write);
  if (!fault) [[likely]] {
    return gather(fd, pieces);
  }
  if (fault->error != 0) {
    errno = fault->error;
    return -1;
  }
  std::array<iovec, kPiecesPerCall> cut;
  std::uint64_t most = fault->limit(std::numeric_limits<std::uint64_t>::max());
  std::size_t count = 0;
  for (; count < pieces.size() && most > 0; ++count) {
    cut[count] = pieces[count];
    cut[count].iov_len =
        static_cast<std::size_t>(std::min<std::uint64_t>(cut[count].iov_len, most));
    most -= cut[count].iov_len;
  }
  return gather(fd, std::span(cut.data(), count));
}

// Adds what reaches the file to `total`, also when a later write fails.
bool writeBatch(int fd, std::span<iovec> pieces, std::uint64_t& total) {
  while (!pieces.empty()) {
    const ssize_t written = writeSome(fd, pieces.first(std::min(pieces.size(), kPiecesPerCall)));
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing would take nothing again.
    if (written <= 0) return false;
    total += static_cast<std::uint64_t>(written);
    advance(pieces, static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

void OutputFile::expectBytes(std::uint64_t bytes) const {
  if (bytes == 0) return;
  posixCall(IoCall::PlaceSpace, [&] {
    return ::fallocate(toFd(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  });
}

bool OutputFile::writeAll(std::span<const ConstBytes> pieces) {
  std::array<iovec, kPiecesPerCall> batch;
  while (!pieces.empty()) {
    std::size_t count = 0;
    for (; count < batch.size() && count < pieces.size(); ++count) {
      // writev never writes through iov_base; the cast only satisfies its declaration.
      batch[count].iov_base = const_cast<std::uint8_t*>(pieces[count].data());
      batch[count].iov_len = pieces[count].size();
    }
    if (!writeBatch(toFd(handle_), std::span(batch.data(), count), written_)) return false;
    pieces = pieces.subspan(count);
  }
  return true;
}

bool OutputFile::writeAt(std::uint64_t offset, ConstBytes bytes) const {
  while (!bytes.empty()) {
    const ssize_t took = posixTransfer(IoCall::Write, bytes.size(), [&](std::size_t length) {
      return ::pwrite(toFd(handle_), bytes.data(), length, static_cast<off_t>(offset));
    });
    if (took < 0 && errno == EINTR) continue;
    if (took <= 0) return false;  // a write that takes nothing would take nothing again
    offset += static_cast<std::uint64_t>(took);
    bytes = bytes.subspan(static_cast<std::size_t>(took));
  }
  return true;
}

namespace tree {

void closeHandle(NativeHandle handle) { ::close(toFd(handle)); }

// The descriptor is gone whatever close answers, so a fault due here stands in for its answer
// only. Linux gives the descriptor back when a signal interrupts close too, and a second close
// could close another thread's; an interrupted close has reported no failed write.
bool closeOutputFile(NativeHandle file) {
  int error = ::close(toFd(file)) == 0 ? 0 : errno;
  if (const std::optional<Fault> fault = injectedFault(IoCall::CloseOutput);
      fault && fault->error != 0) {
    error = fault->error;
  }
  return error == 0 || error == EINTR;
}

// Read-only is enough: futimens asks for ownership, not for write access.
Opened openFolderForTime(NativeHandle parent, std::string_view name) {
  return openBeneath(toFd(parent), NameText(name).text(), kFolderFlags).opened;
}

bool cutFile(NativeHandle file, std::uint64_t length) {
  return posixCall(IoCall::CutBack,
                   [&] { return ::ftruncate(toFd(file), static_cast<off_t>(length)); }) == 0;
}

RootOpened openOutputFolder(const std::filesystem::path& path) {
  const Descriptor root = openAt(AT_FDCWD, path.c_str(), kRootFlags);
  return {root.opened, root.error == ENOENT};
}

void makeOutputFolder(const std::filesystem::path& path) {
  if (const std::optional<Fault> fault = injectedFault(IoCall::MakeFolder);
      fault && fault->error != 0) {
    return;
  }
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
}

Opened openFolder(NativeHandle parent, std::string_view name, bool create) {
  const NameText text(name);
  if (create) {
    // An existing folder is fine.
    posixCall(IoCall::MakeFolder, [&] { return ::mkdirat(toFd(parent), text.text(), 0777); });
  }
  return openBeneath(toFd(parent), text.text(), kFolderFlags).opened;
}

Created createFile(NativeHandle folder, std::string_view name) {
  const Descriptor created = openBeneath(toFd(folder), NameText(name).text(), kNewFileFlags, 0666);
  return {created.opened, created.error == EEXIST};
}

// Looked at before it is opened, so that a FIFO or a device is never opened; ENXIO from the open
// is a FIFO swapped in meanwhile, with no reader.
Opened openExisting(NativeHandle folder, std::string_view name) {
  const NameText text(name);
  if (!isRegularFileAt(toFd(folder), text.text())) return {};
  return openBeneath(toFd(folder), text.text(), kExistingFileFlags).opened;
}

// Looked at again once open, since another process may have swapped something in meanwhile.
std::optional<FileFacts> factsOf(NativeHandle file, NativeHandle /*folder*/,
                                 std::string_view /*name*/) {
  struct stat status {};
  if (posixCall(IoCall::StatOutput, [&] { return ::fstat(toFd(file), &status); }) != 0) {
    return std::nullopt;
  }
  return FileFacts{S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_nlink),
                   identityOf(status)};
}

// O_NONBLOCK stays: it has no effect on a regular file.
bool emptyFile(NativeHandle file) {
  return posixCall(IoCall::EmptyFile, [&] { return ::ftruncate(toFd(file), 0); }) == 0;
}

NameTaken takeNameAway(NativeHandle folder, std::string_view name) {
  const NameText text(name);
  if (posixCall(IoCall::RemoveName, [&] { return ::unlinkat(toFd(folder), text.text(), 0); }) !=
          0 &&
      errno != ENOENT) {
    return {};
  }
  return {ReplacedBy::RemovingTheName, OpenStatus::Opened};
}

}  // namespace tree
}  // namespace zelk::platform
