/*
 * Counts the calling thread's affinity mask, or failing that takes the standard library's figure,
 * never returning zero.
 */
#include <sched.h>

#include <thread>

#include "platform/cpu_count.h"

namespace zelk::platform {

unsigned usableCpuCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Reached, for one, when the kernel's mask is larger than the fixed-size cpu_set_t.
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

}  // namespace zelk::platform
