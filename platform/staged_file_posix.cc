// Staged files on POSIX: renameat between folder descriptors, which never follows a link at
// either name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/seam_posix.h"
#include "platform/staged_file.h"

namespace zelk::platform::tree {

bool renameOver(NativeHandle folder, std::string_view from, NativeHandle into,
                std::string_view to) {
  const int fd = static_cast<int>(folder);
  const int intoFd = static_cast<int>(into);
  const std::string fromText(from);
  const std::string toText(to);
  struct stat status {};
  if (posixCall(IoCall::StatOutput, [&] {
        return ::fstatat(intoFd, toText.c_str(), &status, AT_SYMLINK_NOFOLLOW);
      }) == 0) {
    if (!S_ISREG(status.st_mode)) return false;
    // The file it replaces keeps its permissions, as one written in place does; where they
    // cannot be copied the new file keeps the ones it was made with.
    if (::fchmodat(fd, fromText.c_str(), status.st_mode & 07777, 0) != 0) errno = 0;
  } else if (errno != ENOENT) {
    return false;
  }
  return ::renameat(fd, fromText.c_str(), intoFd, toText.c_str()) == 0;
}

void removeStaged(NativeHandle folder, std::string_view name) {
  ::unlinkat(static_cast<int>(folder), std::string(name).c_str(), 0);
}

}  // namespace zelk::platform::tree
