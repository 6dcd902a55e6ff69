// The order in which the parallel walk with a check puts files in the tree: each in turn, once
// every earlier job's outcome is known, and none after the first failure, so that the tree is
// the one-by-one walk's whatever the writers finish first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace zelk {

class PlacingOrder {
 public:
  // `firstFailed`: the earliest table position at which the one-by-one walk stops, as known so
  // far; lowered before the job that lowers it is settled.
  PlacingOrder(std::size_t jobs, const std::atomic<std::size_t>& firstFailed)
      : settled_(jobs, false), firstFailed_(firstFailed) {}

  // Waits until every job before `job` has settled, or a failure before `position` (the job's
  // first entry) is known: true when the job may go in the tree. A job that was never begun
  // lies after a failure already known, so waiting on it never lasts. Meanwhile the writer
  // does what `help` gives it to do, until it says there is nothing.
  bool awaitTurn(std::size_t job, std::size_t position, const std::function<bool()>& help);

  // The job's outcome is known (and, when it failed, given to `firstFailed`).
  void settle(std::size_t job);

 private:
  bool failedBefore(std::size_t position) const { return firstFailed_.load() < position; }
  bool turnCame(std::size_t job, std::size_t position) const {
    return failedBefore(position) || settledBefore_ >= job;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> settled_;
  std::size_t settledBefore_ = 0;  // every job before it has settled
  const std::atomic<std::size_t>& firstFailed_;
};

}  // namespace zelk
