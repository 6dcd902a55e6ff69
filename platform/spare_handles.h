// How many more handles the process could open: the room a low descriptor limit (`ulimit -n`)
// leaves, so that a caller about to start several threads that each hold a few can start no more
// than there is room for, rather than have them take handles from each other.
#pragma once

#include <cstddef>

namespace zelk::platform {

// The handles the process could open now, counted up to `atMost`: on POSIX found by opening that
// many and closing them again (IoCall::SpareHandle of injected_faults.h, each). Where the count
// cannot be made for another reason than the limit, `atMost`. Windows gives a process millions
// of handles, so there it is `atMost`, unless a test refuses some.
std::size_t spareHandles(std::size_t atMost);

}  // namespace zelk::platform
