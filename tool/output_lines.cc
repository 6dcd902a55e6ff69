/*
 * Held text goes out in one write and is dropped even when refused.
 */
#include "tool/output_lines.h"

namespace zelk {

bool OutputLines::flush() {
  if (!held_.empty() && !out_.fail()) {
    out_.write(held_.data(), static_cast<std::streamsize>(held_.size()));
    out_.flush();
  }
  held_.clear();
  return !out_.fail();
}

}  // namespace zelk
