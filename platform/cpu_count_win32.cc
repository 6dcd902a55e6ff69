#include <windows.h>

#include <bit>
#include <thread>

#include "platform/cpu_count.h"

namespace zelk::platform {

// The process's affinity mask covers its own processor group, the processors it may run on.
unsigned usableCpuCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

}  // namespace zelk::platform
