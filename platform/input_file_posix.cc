#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/file_identity_posix.h"
#include "platform/input_file.h"
#include "platform/seam_posix.h"

namespace zelk::platform {
namespace {

// Linux moves at most this much in one read.
constexpr std::size_t kLargestRead = 0x7FFFF000;

int toFd(std::intptr_t handle) { return static_cast<int>(handle); }

// Reads until `length` bytes are in or the file ends (or fails); yields how many came.
std::size_t readUpTo(int fd, std::uint8_t* into, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got =
        posixTransfer(IoCall::ReadStream, std::min(length - filled, kLargestRead),
                      [&](std::size_t ask) { return ::read(fd, into + filled, ask); });
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace

std::optional<InputFile> InputFile::open(const std::filesystem::path& path) {
  const int fd =
      posixCall(IoCall::OpenPackage, [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (posixCall(IoCall::StatPackage, [&] { return ::fstat(fd, &status); }) != 0 ||
      S_ISDIR(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // A regular file that reports no length (as some kernel files do) is read like a stream.
  std::optional<std::uint64_t> size;
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    size = static_cast<std::uint64_t>(status.st_size);
  }
  return InputFile(fd, size, identityOf(status));
}

std::optional<InputFile> InputFile::openInFolder(std::intptr_t folder, std::string_view name) {
  const std::string text(name);
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd =
      posixCall(IoCall::OpenPackage, [&] { return ::openat(toFd(folder), text.c_str(), kFlags); });
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (posixCall(IoCall::StatPackage, [&] { return ::fstat(fd, &status); }) != 0 ||
      !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // A regular file never blocks, so the flag has nothing more to do; cleared all the same, as a
  // file opened by its path has it clear.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::optional<std::uint64_t> size;
  if (status.st_size > 0) size = static_cast<std::uint64_t>(status.st_size);
  return InputFile(fd, size, identityOf(status));
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(toFd(handle_));
}

std::size_t InputFile::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t length) const {
  std::size_t filled = 0;
  while (filled < length) {
    const std::uint64_t at = offset + filled;
    const ssize_t got = posixTransfer(
        IoCall::ReadAt, std::min(length - filled, kLargestRead),
        [&](std::size_t ask) {
          return ::pread(toFd(handle_), into + filled, ask, static_cast<off_t>(at));
        },
        at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

std::size_t InputFile::readOn(std::uint8_t* into, std::size_t length) const {
  return readUpTo(toFd(handle_), into, length);
}

}  // namespace zelk::platform
