/*
 * Builds the same refusals from Win32 codes; ntStatusOf needs a case for each, or its general
 * failure status results.
 */
#include <windows.h>

#include "platform/injected_faults.h"

namespace zelk::platform {

Fault ioError() { return {ERROR_IO_DEVICE, std::nullopt}; }
Fault diskFull() { return {ERROR_DISK_FULL, std::nullopt}; }
Fault accessDenied() { return {ERROR_ACCESS_DENIED, std::nullopt}; }
Fault outOfHandles() { return {ERROR_TOO_MANY_OPEN_FILES, std::nullopt}; }

}  // namespace zelk::platform
