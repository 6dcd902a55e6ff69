#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
  const char* text() const { return text_.data(); }

 private:
  std::array<char, 256> text_;  // only the name and its terminator are ever read
};

int openFolderBeneath(int parent, std::string_view name, bool create) {
  const NameText text(name);
  if (create) ::mkdirat(parent, text.text(), 0777);  // an existing folder is fine
  int fd;
  do {
    fd = ::openat(parent, text.text(), kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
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

void FolderChain::closeFrom(std::size_t depth) {
  while (handles_.size() > depth) {
    ::close(toFd(handles_.back()));
    handles_.pop_back();
  }
  names_.resize(handles_.size());
}

NativeHandle FolderChain::open(NativeHandle root, std::span<const std::string_view> folders,
                               bool create) {
  if (root < 0) return -1;
  std::size_t shared = 0;
  while (shared < names_.size() && shared < folders.size() && names_[shared] == folders[shared]) {
    ++shared;
  }
  closeFrom(shared);
  for (std::size_t depth = shared; depth < folders.size(); ++depth) {
    const int parent = depth == 0 ? toFd(root) : toFd(handles_.back());
    const int fd = openFolderBeneath(parent, folders[depth], create);
    if (fd < 0) return -1;
    handles_.push_back(fd);
    names_.emplace_back(folders[depth]);
  }
  return folders.empty() ? root : handles_.back();
}

OutputTree::OutputTree(std::filesystem::path root) : root_(std::move(root)) {}

OutputTree::~OutputTree() {
  if (root_handle_ >= 0) ::close(toFd(root_handle_));
}

// The output folder is the user's own path: made with every missing folder above it, and opened
// following links like any path the user types.
void OutputTree::createFolders(std::span<const std::string_view> folders) {
  if (root_handle_ < 0) {
    const char* text = root_.empty() ? "." : root_.c_str();
    int fd = ::open(text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      std::error_code ignored;
      std::filesystem::create_directories(root_, ignored);
      fd = ::open(text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return;
    root_handle_ = fd;
  }
  made_.open(root_handle_, folders, true);
}

std::optional<OutputFile> FileCreator::createFile(std::span<const std::string_view> folders,
                                                  std::string_view name) {
  const int folder = toFd(folders_.open(tree_.rootHandle(), folders, true));
  if (folder < 0) return std::nullopt;
  const NameText text(name);
  int fd;
  do {
    fd = ::openat(folder, text.text(), kFileFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  return OutputFile(fd);
}

}  // namespace zelk::platform
