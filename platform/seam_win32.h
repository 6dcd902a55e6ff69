// The Windows calls of the platform layer made through the seam of injected_faults.h.
#pragma once

#include <windows.h>

#include "platform/injected_faults.h"

namespace zelk::platform {

// True when a test has made this use of `call` fail, which the caller then takes as the call
// failing; the error is the thread's last one, as the call's own would be.
inline bool refusedHere(IoCall call) {
  const std::optional<Fault> fault = injectedFault(call);
  if (!fault || fault->error == 0) return false;
  SetLastError(static_cast<DWORD>(fault->error));
  return true;
}

}  // namespace zelk::platform
