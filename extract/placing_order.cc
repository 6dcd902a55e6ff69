#include "extract/placing_order.h"

namespace zelk {

bool PlacingOrder::awaitTurn(std::size_t job, std::size_t position) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failedBefore(position) || settledBefore_ >= job; });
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
