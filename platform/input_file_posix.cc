#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/input_file.h"

namespace zelk::platform {
namespace {

// Linux moves at most this much in one read.
constexpr std::size_t kLargestRead = 0x7FFFF000;
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads until `length` bytes are in or the file ends (or fails); yields how many came.
std::size_t readUpTo(int fd, std::uint8_t* into, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got = ::read(fd, into + filled, std::min(length - filled, kLargestRead));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

PageBuffer readStream(int fd) {
  PageBuffer bytes;
  for (;;) {
    const std::size_t held = bytes.size();
    if (bytes.capacity() - held < kStreamChunk) bytes.reserve(std::max(held * 2, kStreamChunk));
    bytes.resize(bytes.capacity());
    const std::size_t room = bytes.size() - held;
    const std::size_t got = readUpTo(fd, bytes.data() + held, room);
    bytes.resize(held + got);
    if (got < room) return bytes;  // readUpTo stops short only at end of file
  }
}

}  // namespace

std::optional<PageBuffer> readWholeFile(const std::filesystem::path& path) {
  const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0 || S_ISDIR(status.st_mode)) return std::nullopt;
  // A regular file that reports no length (as some kernel files do) is read like a stream.
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) return readStream(file.fd());
  PageBuffer bytes(static_cast<std::size_t>(status.st_size));
  bytes.resize(readUpTo(file.fd(), bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace zelk::platform
