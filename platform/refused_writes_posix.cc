#include <csignal>

#include "platform/refused_writes.h"

namespace zelk::platform {

// Ignored, the signals leave the write to fail with EFBIG or EPIPE instead. Setting a valid
// signal to SIG_IGN cannot fail.
void makeRefusedWritesFail() {
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}

}  // namespace zelk::platform
