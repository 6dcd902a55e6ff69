#include "extract/placing_order.h"

#include <chrono>

namespace zelk {

bool PlacingOrder::awaitTurn(std::size_t job, std::size_t position,
                             const std::function<bool()>& help) {
  // Work to help with comes without a word here: looked for again after a short wait.
  constexpr std::chrono::milliseconds kLookAgain{1};
  std::unique_lock lock(mutex_);
  while (!turnCame(job, position)) {
    lock.unlock();
    const bool helped = help();
    lock.lock();
    if (!helped) changed_.wait_for(lock, kLookAgain, [&] { return turnCame(job, position); });
  }
  return !failedBefore(position);
}

void PlacingOrder::settle(std::size_t job) {
  {
    const std::lock_guard lock(mutex_);
    settled_[job] = true;
    while (settledBefore_ < settled_.size() && settled_[settledBefore_]) ++settledBefore_;
  }
  changed_.notify_all();
}

}  // namespace zelk
