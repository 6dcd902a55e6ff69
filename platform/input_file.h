// Reading the package file into memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/page_buffer.h"

namespace zelk::platform {

// The package file, open for reading. A folder is not opened: it holds no bytes to read.
class InputFile {
 public:
  static std::optional<InputFile> open(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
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
  // file or when a read fails part-way. Safe to call from another thread than the one that
  // opened the file.
  std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t length) const;

  // Appends to `bytes`, in chunks, what follows the current position, until the file ends or
  // `bytes` holds `limit` bytes: nothing past the limit is asked for, so an endless stream is
  // read no further. Throws std::bad_alloc when the bytes do not fit in memory.
  void readToEnd(PageBuffer& bytes, std::uint64_t limit) const;

 private:
  InputFile(std::intptr_t handle, std::optional<std::uint64_t> size)
      : handle_(handle), size_(size) {}

  // Reads on from the current position until `length` bytes are in or the file ends (or fails);
  // yields how many came.
  std::size_t readOn(std::uint8_t* into, std::size_t length) const;

  std::intptr_t handle_;
  std::optional<std::uint64_t> size_;
};

}  // namespace zelk::platform
