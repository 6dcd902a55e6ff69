#include "stfs/load_progress.h"

namespace zelk {

bool LoadProgress::waitFor(std::uint64_t end) const {
  if (loaded_.load(std::memory_order_acquire) >= end) return true;
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [&] { return finished_ || loaded_.load(std::memory_order_acquire) >= end; });
  return loaded_.load(std::memory_order_acquire) >= end;
}

void LoadProgress::advance(std::uint64_t loaded) {
  {
    // Under the lock, so that a waiter between its test and its sleep cannot miss the news.
    const std::lock_guard lock(mutex_);
    loaded_.store(loaded, std::memory_order_release);
  }
  arrived_.notify_all();
}

void LoadProgress::finish(std::uint64_t finalSize) {
  {
    const std::lock_guard lock(mutex_);
    loaded_.store(finalSize, std::memory_order_release);
    size_.store(finalSize, std::memory_order_release);
    finished_ = true;
  }
  arrived_.notify_all();
}

}  // namespace zelk
