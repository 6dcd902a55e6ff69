// Windows copies through the buffer: block cloning needs a ReFS volume and would go untested.
#include "platform/kernel_copy.h"

namespace zelk::platform {

KernelCopy copyInKernel(const InputFile& /*from*/, FileRun /*run*/, OutputFile& /*to*/) {
  return {0, KernelStop::Refused};
}

}  // namespace zelk::platform
