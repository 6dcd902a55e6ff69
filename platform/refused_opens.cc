#include "platform/refused_opens.h"

#include <atomic>

namespace zelk::platform {
namespace {

// Which open fails (0: none), and how many have been counted since it was set. Opens only count
// while the seam is set, so a run without it pays one relaxed load an open.
std::atomic<std::uint64_t> refusedOpen = 0;
std::atomic<std::uint64_t> opensCounted = 0;

}  // namespace

void refuseOpenNumber(std::uint64_t n) {
  opensCounted.store(0);
  refusedOpen.store(n);
}

bool openIsRefused() {
  const std::uint64_t refused = refusedOpen.load(std::memory_order_relaxed);
  if (refused == 0) return false;
  return opensCounted.fetch_add(1) + 1 == refused;
}

}  // namespace zelk::platform
