/*
 * Builds the named refusals from errno values; with no byte limit set, only the error counts.
 */
#include <cerrno>

#include "platform/injected_faults.h"

namespace zelk::platform {

Fault ioError() { return {EIO, std::nullopt}; }
Fault diskFull() { return {ENOSPC, std::nullopt}; }
Fault accessDenied() { return {EACCES, std::nullopt}; }
Fault outOfHandles() { return {EMFILE, std::nullopt}; }

}  // namespace zelk::platform
