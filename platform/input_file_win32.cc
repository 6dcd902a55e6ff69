#include <windows.h>

#include <algorithm>

#include "platform/file_identity_win32.h"
#include "platform/input_file.h"
#include "platform/nt_open_win32.h"
#include "platform/seam_win32.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {
namespace {

// ReadFile counts in 32 bits; a gigabyte a call keeps well inside that.
constexpr std::size_t kLargestRead = std::size_t{1} << 30;

bool isFolder(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  return !refusedHere(IoCall::StatPackage) && GetFileInformationByHandle(file, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One ReadFile, at `offset` when there is one; how many bytes came, 0 at end of file, on a
// failure and when a pipe's writer has gone.
DWORD readOnce(HANDLE file, std::uint8_t* into, std::size_t length, const std::uint64_t* offset) {
  OVERLAPPED at{};
  if (offset != nullptr) {
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  DWORD got = 0;
  std::uint64_t ask = std::min(length, kLargestRead);
  const std::optional<Fault> fault = offset != nullptr ? injectedFault(IoCall::ReadAt, *offset, ask)
                                                       : injectedFault(IoCall::ReadStream);
  if (fault) {
    if (fault->error != 0) return 0;
    ask = fault->limit(ask);
  }
  if (!ReadFile(file, into, static_cast<DWORD>(ask), &got, offset != nullptr ? &at : nullptr)) {
    return 0;
  }
  return got;
}

}  // namespace

std::optional<InputFile> InputFile::open(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
  HANDLE file = refusedHere(IoCall::OpenPackage)
                    ? INVALID_HANDLE_VALUE
                    : CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  if (disk && isFolder(file)) {
    CloseHandle(file);
    return std::nullopt;
  }
  // Pipes, devices and a file that reports no length are read as streams.
  std::optional<std::uint64_t> size;
  LARGE_INTEGER length{};
  if (disk && GetFileSizeEx(file, &length) && length.QuadPart > 0) {
    size = static_cast<std::uint64_t>(length.QuadPart);
  }
  const FileIdentity identity = disk ? identityOf(file) : FileIdentity{};
  return InputFile(reinterpret_cast<std::intptr_t>(file), size, identity);
}

// Opened beneath the folder's handle without following a reparse point, and taken only when it
// is, by the system's own account, a plain file on a disk at that very name.
std::optional<InputFile> InputFile::openInFolder(std::intptr_t folder, std::string_view name) {
  const HANDLE parent = toHandle(folder);
  const NtOpened opened = openBeneath(parent, widen(name), GENERIC_READ | SYNCHRONIZE, FILE_OPEN,
                                      FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
  if (opened.handle == nullptr) return std::nullopt;
  if (!isPlainFileAt(opened.handle, pathBeneath(parent, name))) {
    CloseHandle(opened.handle);
    return std::nullopt;
  }
  std::optional<std::uint64_t> size;
  LARGE_INTEGER length{};
  if (GetFileSizeEx(opened.handle, &length) && length.QuadPart > 0) {
    size = static_cast<std::uint64_t>(length.QuadPart);
  }
  return InputFile(reinterpret_cast<std::intptr_t>(opened.handle), size, identityOf(opened.handle));
}

InputFile::~InputFile() {
  if (handle_ != -1) CloseHandle(toHandle(handle_));
}

// Each read names its own offset, so threads sharing the handle need no common position.
std::size_t InputFile::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t length) const {
  std::size_t filled = 0;
  while (filled < length) {
    const std::uint64_t at = offset + filled;
    const DWORD got = readOnce(toHandle(handle_), into + filled, length - filled, &at);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

std::size_t InputFile::readOn(std::uint8_t* into, std::size_t length) const {
  std::size_t filled = 0;
  while (filled < length) {
    const DWORD came = readOnce(toHandle(handle_), into + filled, length - filled, nullptr);
    if (came == 0) break;
    filled += came;
  }
  return filled;
}

}  // namespace zelk::platform
