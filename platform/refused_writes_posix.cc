#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/refused_writes.h"

namespace zelk::platform {
namespace {

// A closed standard output or error would let the next file the run opens take its number, and
// a line meant for the console would land in that file. Held by /dev/null opened for reading, the
// number stays taken and a write to it fails as on the closed stream.
void holdIfClosed(int standardStream) {
  if (::fcntl(standardStream, F_GETFD) != -1 || errno != EBADF) return;
  const int held = ::open("/dev/null", O_RDONLY);
  if (held < 0 || held == standardStream) return;
  ::dup2(held, standardStream);
  ::close(held);
}

}  // namespace

// Ignored signals make the write fail with EFBIG or EPIPE instead.
void makeRefusedWritesFail() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  holdIfClosed(STDOUT_FILENO);
  holdIfClosed(STDERR_FILENO);
}

}  // namespace zelk::platform
