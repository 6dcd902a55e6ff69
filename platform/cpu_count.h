// How many processors the process may run on: its affinity mask, so `taskset -c 0` means one.
#pragma once

namespace zelk::platform {

unsigned usableCpuCount();

}  // namespace zelk::platform
