#include <windows.h>

#include <algorithm>

#include "platform/input_file.h"

namespace zelk::platform {
namespace {

// ReadFile counts in 32 bits; a gigabyte a call keeps well inside that.
constexpr std::size_t kLargestRead = std::size_t{1} << 30;
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Reads until `length` bytes are in or the file ends (or fails, a broken pipe included); yields
// how many came.
std::size_t readUpTo(HANDLE file, std::uint8_t* into, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    const auto ask = static_cast<DWORD>(std::min(length - filled, kLargestRead));
    DWORD got = 0;
    if (!ReadFile(file, into + filled, ask, &got, nullptr) || got == 0) break;
    filled += got;
  }
  return filled;
}

PageBuffer readStream(HANDLE file) {
  PageBuffer bytes;
  for (;;) {
    const std::size_t held = bytes.size();
    if (bytes.capacity() - held < kStreamChunk) bytes.reserve(std::max(held * 2, kStreamChunk));
    bytes.resize(bytes.capacity());
    const std::size_t room = bytes.size() - held;
    const std::size_t got = readUpTo(file, bytes.data() + held, room);
    bytes.resize(held + got);
    if (got < room) return bytes;  // readUpTo stops short only at end of file
  }
}

bool isFolder(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  return GetFileInformationByHandle(file, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::optional<PageBuffer> readWholeFile(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return readStream(file.get());
  if (isFolder(file.get())) return std::nullopt;
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file.get(), &length) || length.QuadPart <= 0) return readStream(file.get());
  PageBuffer bytes(static_cast<std::size_t>(length.QuadPart));
  bytes.resize(readUpTo(file.get(), bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace zelk::platform
