// How far the package's bytes have arrived while it is still being read, so that the file table
// and the files can be worked on as soon as the bytes they need are in memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelk {

class LoadProgress {
 public:
  explicit LoadProgress(std::uint64_t expectedSize) : size_(expectedSize) {}

  // The image's length as bounds tests see it: the length the file had when opened, or, once the
  // reading has ended short of it, the length that was read.
  std::uint64_t size() const { return size_.load(std::memory_order_acquire); }

  // Waits until bytes [0, end) are in memory; false when the reading ended before them.
  bool waitFor(std::uint64_t end) const;

  // The reading side: bytes [0, loaded) are in place.
  void advance(std::uint64_t loaded);
  // The reading side, once: no more bytes will come; `finalSize` were read in all.
  void finish(std::uint64_t finalSize);

 private:
  std::atomic<std::uint64_t> loaded_ = 0;
  std::atomic<std::uint64_t> size_;
  bool finished_ = false;  // guarded by mutex_
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
};

}  // namespace zelk
