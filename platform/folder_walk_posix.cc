#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/folder_walk.h"

namespace zelk::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The names in the folder, in byte order; nothing when it cannot be listed. The listing reads
// through a descriptor of its own, since closedir closes the one it is given.
std::optional<std::vector<std::string>> sortedNames(int folder) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return std::nullopt;
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    ::close(listed);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const bool complete = errno == 0;
  ::closedir(stream);
  if (!complete) return std::nullopt;
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  return names;
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

bool walkBeneath(int folder, const std::string& path, FolderVisitor& visitor);

// Each of the folder's names in turn; false when the visitor stopped the walk.
bool walkNames(int folder, const std::string& path, const std::vector<std::string>& names,
               FolderVisitor& visitor) {
  for (const std::string& name : names) {
    const std::string inner = joined(path, name);
    struct stat status {};
    // Looked at without following a link; a name gone since the listing is passed over.
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      const Descriptor sub(::openat(folder, name.c_str(), kFolderFlags));
      if (sub.fd() < 0) {
        visitor.unopened(inner);
      } else if (!walkBeneath(sub.fd(), inner, visitor)) {
        return false;
      }
    } else if (S_ISREG(status.st_mode)) {
      std::optional<InputFile> opened = InputFile::openInFolder(folder, name);
      if (!opened) {
        visitor.unopened(inner);
      } else if (!visitor.file(inner, std::move(*opened))) {
        return false;
      }
    }
  }
  return true;
}

bool walkBeneath(int folder, const std::string& path, FolderVisitor& visitor) {
  const std::optional<std::vector<std::string>> names = sortedNames(folder);
  if (!names) {
    visitor.unopened(path);
    return true;
  }
  return walkNames(folder, path, *names, visitor);
}

}  // namespace

bool isFolder(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool walkFolder(std::string_view folder, FolderVisitor& visitor) {
  const std::string path(folder);
  const Descriptor top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.fd() < 0) return false;
  const std::optional<std::vector<std::string>> names = sortedNames(top.fd());
  if (!names) return false;
  walkNames(top.fd(), path, *names, visitor);
  return true;
}

}  // namespace zelk::platform
