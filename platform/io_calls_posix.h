// The system calls that read and copy the package, gathered in one table so that a test can make
// them refuse, come up short or fail at a chosen call, where a real file system never would on
// demand. The tool itself never replaces them.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zelk::platform {

struct IoCalls {
  // pread(2)
  ssize_t (*readAt)(int fd, void* into, std::size_t length, off_t offset);
  // copy_file_range(2) from `fromOffset` (advanced by what was copied) to the output file's own
  // position.
  ssize_t (*copyRange)(int from, off_t* fromOffset, int to, std::size_t length);
};

// The system's own calls.
const IoCalls& systemIoCalls();
// The calls in use.
const IoCalls& ioCalls();
// For tests, between runs only: `calls` (which must outlive its use) replaces the system's
// calls; nullptr puts them back.
void replaceIoCalls(const IoCalls* calls);

}  // namespace zelk::platform
