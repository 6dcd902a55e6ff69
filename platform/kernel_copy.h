// The platform's own part of copying: a run copied inside the kernel, as far as it will go.
#pragma once

#include <cstdint>

#include "platform/file_copy.h"

namespace zelk::platform {

enum class KernelStop : std::uint8_t {
  Done,     // the whole run is copied
  Ended,    // the package ended before the run did
  Refused,  // the kernel cannot copy between these files: the buffer must
  Failed,   // some other error: the rest goes through the buffer, which tells reading from writing
};

struct KernelCopy {
  std::uint64_t copied = 0;  // bytes of the run copied before it stopped
  KernelStop stop = KernelStop::Done;
};

KernelCopy copyInKernel(const InputFile& from, FileRun run, OutputFile& to);

}  // namespace zelk::platform
