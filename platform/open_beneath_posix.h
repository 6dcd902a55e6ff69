// Names opened beneath a folder descriptor on Linux without following a link or crossing a mount:
// a bind mount of a file or a folder inside the output folder is no way out of it, and `st_dev`
// cannot tell one from the same file system. openat2 with RESOLVE_NO_XDEV refuses both with
// EXDEV in the one call that opens the name. Where the kernel or a container's filter has no
// openat2, openat opens the name and its mount id is compared with the folder's; where the kernel
// cannot tell mount ids either (before Linux 5.8), the name is opened as openat opens it.
#pragma once

#include <sys/types.h>

#include "platform/output_tree_calls.h"

namespace zelk::platform {

// A descriptor, or why there is none.
struct Descriptor {
  tree::Opened opened;
  int error = 0;  // errno of a refused open
};

// `name` in `folder` with openat(2)'s `flags` and `mode`, made again when a signal interrupted it.
// EMFILE is the process's own limit, which handing back handles can lift: OutOfHandles.
Descriptor openAt(int folder, const char* name, int flags, mode_t mode = 0);

// The same, never through a link (`flags` hold O_NOFOLLOW) nor a mount point: EXDEV for one.
Descriptor openBeneath(int folder, const char* name, int flags, mode_t mode = 0);

}  // namespace zelk::platform
