#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/file_identity_posix.h"
#include "platform/output_tree.h"
#include "platform/refused_opens.h"

namespace zelk::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Never truncating before the check; never waiting for a FIFO's reader; never a terminal taken
// as the controlling one.
constexpr int kExistingFileFlags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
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

// A descriptor, or why there is none.
struct Descriptor {
  int fd = -1;
  OpenStatus status = OpenStatus::Refused;
  int error = 0;  // errno of a refused open
};

// EMFILE is this process's own limit, which handing back handles can lift; ENFILE is the whole
// system's, which depends on other processes, and is refused like any other open.
Descriptor openAt(int folder, const char* name, int flags, mode_t mode = 0) {
  if (openIsRefused()) return {-1, OpenStatus::OutOfHandles, EMFILE};
  int fd;
  do {
    fd = ::openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return {fd, OpenStatus::Opened};
  return {-1, errno == EMFILE ? OpenStatus::OutOfHandles : OpenStatus::Refused, errno};
}

Descriptor openFolderBeneath(int parent, std::string_view name, bool create) {
  const NameText text(name);
  if (create) ::mkdirat(parent, text.text(), 0777);  // an existing folder is fine
  return openAt(parent, text.text(), kFolderFlags);
}

CreatedFile createdFrom(Descriptor opened) {
  if (opened.fd < 0) return {std::nullopt, opened.status};
  return {OutputFile(opened.fd), OpenStatus::Opened};
}

bool isRegularFileAt(int folder, const char* name) {
  struct stat status {};
  return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// What stands at the path already: opened only when it is a regular file, checked again once
// open, since another process may have swapped something in between. One link: emptied in
// place. Several, or the package itself: replaced, as writing through it would change a file
// elsewhere or the package while it is read.
CreatedFile openExistingFile(int folder, const char* name,
                             const std::optional<FileIdentity>& package) {
  if (!isRegularFileAt(folder, name)) return {};
  const Descriptor opened = openAt(folder, name, kExistingFileFlags);
  // ENXIO: a FIFO swapped in meanwhile, with no reader.
  if (opened.fd < 0) return {std::nullopt, opened.status};
  std::optional<OutputFile> file;
  file.emplace(opened.fd);
  struct stat status {};
  if (::fstat(opened.fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  if (status.st_nlink > 1 || identityOf(status) == package) {
    file.reset();  // one handle fewer for the new file
    return replaceOutputFile(folder, name).created;
  }
  // O_NONBLOCK stays: it has no effect on a regular file.
  if (::ftruncate(opened.fd, 0) != 0) return {};
  return {std::move(file), OpenStatus::Opened};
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

void OutputFile::expectBytes(std::uint64_t bytes) const {
  if (bytes == 0) return;
  ::fallocate(toFd(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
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

FolderChain::Opened FolderChain::open(NativeHandle root, std::span<const std::string_view> folders,
                                      bool create) {
  if (root < 0) return {};
  std::size_t shared = 0;
  while (shared < names_.size() && shared < folders.size() && names_[shared] == folders[shared]) {
    ++shared;
  }
  closeFrom(shared);
  for (std::size_t depth = shared; depth < folders.size(); ++depth) {
    const int parent = depth == 0 ? toFd(root) : toFd(handles_.back());
    const Descriptor opened = openFolderBeneath(parent, folders[depth], create);
    if (opened.fd < 0) return {-1, opened.status};
    handles_.push_back(opened.fd);
    names_.emplace_back(folders[depth]);
  }
  return {folders.empty() ? root : handles_.back(), OpenStatus::Opened};
}

OutputTree::OutputTree(std::filesystem::path root, std::optional<FileIdentity> package)
    : root_(std::move(root)), package_(package) {}

OutputTree::~OutputTree() {
  if (root_handle_ >= 0) ::close(toFd(root_handle_));
}

// The output folder is the user's own path: made with every missing folder above it, and opened
// following links like any path the user types.
OpenStatus OutputTree::createFolders(std::span<const std::string_view> folders) {
  if (root_handle_ < 0) {
    const char* text = root_.empty() ? "." : root_.c_str();
    constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    Descriptor opened = openAt(AT_FDCWD, text, kRootFlags);
    if (opened.error == ENOENT) {
      std::error_code ignored;
      std::filesystem::create_directories(root_, ignored);
      opened = openAt(AT_FDCWD, text, kRootFlags);
    }
    if (opened.fd < 0) return opened.status;
    root_handle_ = opened.fd;
  }
  return made_.create(root_handle_, folders);
}

CreatedFile FileCreator::createFile(std::span<const std::string_view> folders,
                                    std::string_view name) {
  const FolderChain::Opened folder = folders_.open(tree_.rootHandle(), folders, true);
  if (folder.status != OpenStatus::Opened) return {std::nullopt, folder.status};
  const NameText text(name);
  const Descriptor created = openAt(toFd(folder.handle), text.text(), kNewFileFlags, 0666);
  if (created.error != EEXIST) return createdFrom(created);
  return openExistingFile(toFd(folder.handle), text.text(), tree_.package());
}

// Removing the name first makes room for an exclusive create; whatever then stands at the name
// again was put there by someone else meanwhile, and is not written through.
Replacement replaceOutputFile(NativeHandle folder, std::string_view name) {
  const NameText text(name);
  if (::unlinkat(toFd(folder), text.text(), 0) != 0 && errno != ENOENT) return {};
  return {createdFrom(openAt(toFd(folder), text.text(), kNewFileFlags, 0666)),
          ReplacedBy::RemovingTheName};
}

}  // namespace zelk::platform
