/*
 * Counts up to the limit asked for, stopping early where a test refuses, and opens nothing.
 */
#include "platform/seam_win32.h"
#include "platform/spare_handles.h"

namespace zelk::platform {

std::size_t spareHandles(std::size_t atMost) {
  std::size_t spare = 0;
  while (spare < atMost && !refusedHere(IoCall::SpareHandle)) ++spare;
  return spare;
}

}  // namespace zelk::platform
