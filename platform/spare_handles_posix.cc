#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/seam_posix.h"
#include "platform/spare_handles.h"

namespace zelk::platform {

// The first handle is an event counter, which needs no path; the others are copies of it.
std::size_t spareHandles(std::size_t atMost) {
  std::vector<int> held;
  held.reserve(atMost);
  bool limited = true;
  while (held.size() < atMost) {
    const int fd = posixCall(IoCall::SpareHandle, [&] {
      return held.empty() ? ::eventfd(0, EFD_CLOEXEC) : ::fcntl(held.front(), F_DUPFD_CLOEXEC, 0);
    });
    if (fd >= 0) {
      held.push_back(fd);
      continue;
    }
    if (errno == EINTR) continue;
    limited = errno == EMFILE;
    break;
  }
  const std::size_t spare = held.size();
  for (const int fd : held) ::close(fd);
  return limited ? spare : atMost;
}

}  // namespace zelk::platform
