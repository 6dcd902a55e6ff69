#include <csignal>

#include "platform/refused_writes.h"

namespace zelk::platform {

// Ignored, the signals leave the write to fail with EFBIG or EPIPE instead.
void makeRefusedWritesFail() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace zelk::platform
