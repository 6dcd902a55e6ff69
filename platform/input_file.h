// The package file, read at offsets (a regular file) or to its end (a stream).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/page_buffer.h"

namespace zelk::platform {

// `length` bytes of the package file from `offset`: what a read or a copy takes at once.
struct FileRun {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The package file, open for reading. A folder is not opened: it holds no bytes to read.
class InputFile {
 public:
  static std::optional<InputFile> open(const std::filesystem::path& path);
  // The regular file `name` in the open folder `folder`, never through a link and never opened
  // when it is anything but a regular file (a FIFO swapped in is not waited on); nothing
  // otherwise, and when the system refuses it.
  static std::optional<InputFile> openInFolder(std::intptr_t folder, std::string_view name);
  InputFile(InputFile&& other) noexcept
      : handle_(other.handle_), size_(other.size_), identity_(other.identity_) {
    other.handle_ = -1;
  }
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The length of a regular file as the file system gave it when opened; nothing for a pipe, a
  // device or a file that reports no length, which are read as streams.
  std::optional<std::uint64_t> regularSize() const { return size_; }

  // Reads `length` bytes from `offset` into `into` with few large reads; fewer only at end of
  // file or when a read fails part-way. Safe to call from several threads at once.
  std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t length) const;

  // Appends to `bytes`, in chunks, what follows the current position, until the file ends or
  // `bytes` holds `limit` bytes: nothing past the limit is asked for, so an endless stream is
  // read no further. Throws std::bad_alloc when the bytes do not fit in memory.
  void readToEnd(PageBuffer& bytes, std::uint64_t limit) const;

  std::intptr_t nativeHandle() const { return handle_; }

  // Which file it is, so that no output path is ever written through it.
  const FileIdentity& identity() const { return identity_; }

 private:
  InputFile(std::intptr_t handle, std::optional<std::uint64_t> size, const FileIdentity& identity)
      : handle_(handle), size_(size), identity_(identity) {}

  // Reads on from the current position until `length` bytes are in or the file ends (or fails);
  // yields how many came.
  std::size_t readOn(std::uint8_t* into, std::size_t length) const;

  std::intptr_t handle_;
  std::optional<std::uint64_t> size_;
  FileIdentity identity_;
};

}  // namespace zelk::platform
