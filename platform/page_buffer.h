// An owning byte buffer whose memory comes straight from the operating system, so that a package
// of gigabytes can sit on huge pages: a gigabyte of 4 KiB pages costs a quarter of a million
// first-touch page faults, of 2 MiB pages five hundred.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace zelk::platform {

class PageBuffer {
 public:
  PageBuffer() = default;
  // `size` bytes, left uninitialised: a package image is overwritten whole right after.
  // Throws std::bad_alloc when the memory cannot be had, like any allocation.
  explicit PageBuffer(std::size_t size) { resize(size); }
  template <class Iterator>
  PageBuffer(Iterator first, Iterator last) {
    assign(first, last);
  }
  PageBuffer(PageBuffer&& other) noexcept { swap(other); }
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    PageBuffer(std::move(other)).swap(*this);
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { release(); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* begin() { return data_; }
  std::uint8_t* end() { return data_ + size_; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

  // Growing keeps the bytes held and leaves the new ones uninitialised; shrinking keeps the memory.
  void resize(std::size_t size) {
    if (size > capacity_) reserve(size);
    size_ = size;
  }
  void reserve(std::size_t capacity);

  template <class Iterator>
  void assign(Iterator first, Iterator last) {
    const auto length = static_cast<std::size_t>(std::distance(first, last));
    resize(length);
    std::copy(first, last, data_);
  }

  void swap(PageBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
  }

 private:
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // from the page allocator rather than the heap
};

}  // namespace zelk::platform
