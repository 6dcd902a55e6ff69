#include <windows.h>

#include <cstdlib>
#include <new>

#include "platform/page_buffer.h"

namespace zelk::platform {
namespace {

// Below this the heap serves, as on POSIX; above it whole pages come straight from the system.
constexpr std::size_t kPageThreshold = std::size_t{2} << 20;
// The system hands out address space in steps of this much.
constexpr std::size_t kGranularity = std::size_t{64} << 10;

std::size_t roundUp(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

// Windows has no call that moves pages to a larger range, so a grown buffer is copied once.
void PageBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  const bool pages = capacity >= kPageThreshold;
  const std::size_t granted = pages ? roundUp(capacity, kGranularity) : capacity;
  void* grown = pages ? VirtualAlloc(nullptr, granted, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)
                      : std::malloc(granted);
  if (grown == nullptr) throw std::bad_alloc();
  const std::size_t kept = size_;
  if (kept != 0) std::memcpy(grown, data_, kept);
  release();
  data_ = static_cast<std::uint8_t*>(grown);
  size_ = kept;
  capacity_ = granted;
  mapped_ = pages;
}

void PageBuffer::release() noexcept {
  if (mapped_) {
    VirtualFree(data_, 0, MEM_RELEASE);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  mapped_ = false;
}

}  // namespace zelk::platform
