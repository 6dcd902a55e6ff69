// Staged files on POSIX: renameat and renameat2 between folder descriptors, which never follow a
// link at either name.
#include <fcntl.h>
#include <stdio.h>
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
  } else if (errno != ENOENT) {
    return false;
  }
  return ::renameat(fd, fromText.c_str(), intoFd, toText.c_str()) == 0;
}

// Through the handle, so that nothing put at the staged name meanwhile is changed instead; the
// set-user, set-group and sticky bits are not carried over to bytes of another origin.
void takePermissionsOf(NativeHandle file, NativeHandle into, std::string_view to) {
  struct stat status {};
  if (::fstatat(static_cast<int>(into), std::string(to).c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !S_ISREG(status.st_mode)) {
    return;
  }
  // Where they cannot be given, the file keeps the permissions it was made with.
  if (::fchmod(static_cast<int>(file), status.st_mode & 0777) != 0) errno = 0;
}

// Where the file system has no renameat2 of its own (EINVAL) or the kernel none at all (ENOSYS),
// a second link made exclusively takes its place: linkat refuses an existing name as well.
RenamedNew renameNew(NativeHandle folder, std::string_view from, NativeHandle into,
                     std::string_view to) {
  const int fd = static_cast<int>(folder);
  const int intoFd = static_cast<int>(into);
  const std::string fromText(from);
  const std::string toText(to);
  if (posixCall(IoCall::RenameNew, [&] {
        return ::renameat2(fd, fromText.c_str(), intoFd, toText.c_str(), RENAME_NOREPLACE);
      }) == 0) {
    return RenamedNew::Renamed;
  }
  if (errno == EEXIST) return RenamedNew::Occupied;
  if (errno != EINVAL && errno != ENOSYS) return RenamedNew::Refused;
  if (::linkat(fd, fromText.c_str(), intoFd, toText.c_str(), 0) != 0) {
    return errno == EEXIST ? RenamedNew::Occupied : RenamedNew::Refused;
  }
  ::unlinkat(fd, fromText.c_str(), 0);  // the file stands at its name either way
  return RenamedNew::Renamed;
}

void removeStaged(NativeHandle folder, std::string_view name) {
  ::unlinkat(static_cast<int>(folder), std::string(name).c_str(), 0);
}

}  // namespace zelk::platform::tree
