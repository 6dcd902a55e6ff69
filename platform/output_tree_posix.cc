#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/output_tree.h"

namespace zelk::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFileFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kPiecesPerCall = IOV_MAX;

int toFd(NativeHandle handle) { return static_cast<int>(handle); }

// Names are at most 63 bytes and hold no zero byte, so a fixed buffer terminates them.
class NameText {
 public:
  explicit NameText(std::string_view name) {
    const std::size_t length = std::min(name.size(), text_.size() - 1);
    std::copy_n(name.begin(), length, text_.begin());
    text_[length] = '\0';
  }
  const char* c_str() const { return text_.data(); }

 private:
  std::array<char, 256> text_;  // only the name and its terminator are ever read
};

int openFolderBeneath(int parent, std::string_view name, bool create) {
  const NameText text(name);
  if (create) ::mkdirat(parent, text.c_str(), 0777);  // an existing folder is fine
  int fd;
  do {
    fd = ::openat(parent, text.c_str(), kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Cleared, for the rest of the run, when the kernel turns openat2 down.
std::atomic<bool> resolveBeneathWorks = true;

int openBeneath(int root, const char* relative) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFileFlags);
  how.mode = 0666;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// Drops the pieces, whole or in part, that a write has taken.
void advance(std::span<iovec>& pieces, std::size_t written) {
  while (!pieces.empty() && written >= pieces.front().iov_len) {
    written -= pieces.front().iov_len;
    pieces = pieces.subspan(1);
  }
  if (written > 0) {
    pieces.front().iov_base = static_cast<std::uint8_t*>(pieces.front().iov_base) + written;
    pieces.front().iov_len -= written;
  }
}

bool writeBatch(int fd, std::span<iovec> pieces) {
  while (!pieces.empty()) {
    const ssize_t written =
        ::writev(fd, pieces.data(), static_cast<int>(std::min(pieces.size(), kPiecesPerCall)));
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing would take nothing again.
    if (written <= 0) return false;
    advance(pieces, static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(toFd(handle_));
}

bool OutputFile::writeAll(std::span<const ConstBytes> pieces) {
  std::array<iovec, kPiecesPerCall> batch;
  while (!pieces.empty()) {
    std::size_t count = 0;
    for (; count < batch.size() && count < pieces.size(); ++count) {
      // writev never writes through iov_base; the cast only satisfies its declaration.
      batch[count].iov_base = const_cast<std::uint8_t*>(pieces[count].data());
      batch[count].iov_len = pieces[count].size();
    }
    if (!writeBatch(toFd(handle_), std::span(batch.data(), count))) return false;
    pieces = pieces.subspan(count);
  }
  return true;
}

OutputTree::OutputTree(std::filesystem::path root) : root_(std::move(root)) {}

OutputTree::~OutputTree() { closeFrom(0); }

void OutputTree::closeFrom(std::size_t depth) {
  while (handles_.size() > depth) {
    ::close(toFd(handles_.back()));
    handles_.pop_back();
  }
  openNames_.resize(handles_.empty() ? 0 : handles_.size() - 1);
}

// The output folder is the user's own path: made with every missing folder above it, and opened
// following links like any path the user types.
bool OutputTree::openRoot(bool create) {
  if (!handles_.empty()) return true;
  const char* text = root_.empty() ? "." : root_.c_str();
  int fd = ::open(text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    std::error_code ignored;
    std::filesystem::create_directories(root_, ignored);
    fd = ::open(text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return false;
  handles_.push_back(fd);
  return true;
}

bool OutputTree::openFolders(std::span<const std::string_view> folders, bool create) {
  if (!openRoot(create)) return false;
  std::size_t shared = 0;
  while (shared < openNames_.size() && shared < folders.size() &&
         openNames_[shared] == folders[shared]) {
    ++shared;
  }
  closeFrom(shared + 1);
  for (std::size_t depth = shared; depth < folders.size(); ++depth) {
    const int fd = openFolderBeneath(toFd(handles_.back()), folders[depth], create);
    if (fd < 0) return false;
    handles_.push_back(fd);
    openNames_.emplace_back(folders[depth]);
  }
  return true;
}

void OutputTree::createFolders(std::span<const std::string_view> folders) {
  openFolders(folders, true);
}

// One call where the kernel resolves the whole path beneath the output folder's handle and
// refuses every link on the way and at the end; where it lacks openat2 (before Linux 5.6, or a
// filter forbids it) or the path is too long for one call, the folders are walked one by one.
std::optional<OutputFile> OutputTree::createFile(std::span<const std::string_view> folders,
                                                 std::string_view name) const {
  if (handles_.empty()) return std::nullopt;
  const int root = toFd(handles_.front());
  std::array<char, PATH_MAX> relative;
  std::size_t length = 0;
  bool fits = true;
  const auto append = [&](std::string_view part) {
    if (length + part.size() + 1 >= relative.size()) fits = false;
    if (!fits) return;
    std::copy(part.begin(), part.end(), relative.begin() + static_cast<std::ptrdiff_t>(length));
    length += part.size();
  };
  for (std::string_view folder : folders) {
    append(folder);
    append("/");
  }
  append(name);
  int fd = -1;
  if (fits && resolveBeneathWorks.load(std::memory_order_relaxed)) {
    relative[length] = '\0';
    fd = openBeneath(root, relative.data());
    if (fd >= 0) return OutputFile(fd);
    if (errno != ENOSYS && errno != EPERM) return std::nullopt;
    resolveBeneathWorks.store(false, std::memory_order_relaxed);
  }
  fd = toFd(openFileByWalking(folders, name));
  if (fd < 0) return std::nullopt;
  return OutputFile(fd);
}

NativeHandle OutputTree::openFileByWalking(std::span<const std::string_view> folders,
                                           std::string_view name) const {
  int parent = toFd(handles_.front());
  int owned = -1;
  for (std::string_view folder : folders) {
    const int next = openFolderBeneath(parent, folder, false);
    if (owned >= 0) ::close(owned);
    if (next < 0) return -1;
    parent = owned = next;
  }
  const NameText text(name);
  int fd;
  do {
    fd = ::openat(parent, text.c_str(), kFileFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (owned >= 0) ::close(owned);
  return fd;
}

}  // namespace zelk::platform
