#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/page_buffer.h"

namespace zelk::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Below one huge page the heap serves: small buffers stay cheap, and the sanitizers keep watching
// every byte of them (the fuzzers' inputs all live there).
bool wantsPages(std::size_t capacity) { return capacity >= kHugePage; }

std::size_t roundUp(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Anonymous memory aligned to a huge page, offered to the kernel for huge pages; where it says no,
// the memory stays on ordinary pages and works the same.
std::uint8_t* mapAligned(std::size_t capacity) {
  const std::size_t span = capacity + kHugePage;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<std::uint8_t*>(mapped);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  std::uint8_t* aligned = start + (roundUp(address, kHugePage) - address);
  if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
  std::uint8_t* tail = aligned + capacity;
  if (tail < start + span) munmap(tail, static_cast<std::size_t>(start + span - tail));
  madvise(aligned, capacity, MADV_HUGEPAGE);
  return aligned;
}

}  // namespace

void PageBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (!wantsPages(capacity)) {
    auto* grown = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (grown == nullptr) throw std::bad_alloc();
    const std::size_t kept = size_;
    if (kept != 0) std::memcpy(grown, data_, kept);
    release();
    data_ = grown;
    size_ = kept;
    capacity_ = capacity;
    mapped_ = false;
    return;
  }
  const std::size_t pages = roundUp(capacity, kHugePage);
  if (mapped_) {
    // The kernel moves the pages instead of copying them.
    void* moved = mremap(data_, capacity_, pages, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(moved);
    madvise(data_, pages, MADV_HUGEPAGE);
  } else {
    std::uint8_t* grown = mapAligned(pages);
    if (size_ != 0) std::memcpy(grown, data_, size_);
    std::free(data_);
    data_ = grown;
    mapped_ = true;
  }
  capacity_ = pages;
}

void PageBuffer::release() noexcept {
  if (mapped_) {
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  mapped_ = false;
}

}  // namespace zelk::platform
