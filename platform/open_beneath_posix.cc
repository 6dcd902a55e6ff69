#include "platform/open_beneath_posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/seam_posix.h"

namespace zelk::platform {
namespace {

// What the kernel has shown of openat2; only its own answers are kept, never the seam's.
enum class Openat2 : std::uint8_t { NotAsked, There, Missing };
std::atomic<Openat2> kernelOpenat2 = Openat2::NotAsked;

struct Answer {
  int fd = -1;
  int error = 0;
  bool injected = false;  // the seam answered, not the kernel
};

// glibc 2.36 has no wrapper for openat2: the raw system call.
Answer callOpenat2(int folder, const char* name, const open_how* how, std::size_t size) {
  if (const std::optional<Fault> fault = injectedFault(IoCall::OpenNoCrossing);
      fault && fault->error != 0) {
    return {-1, fault->error, true};
  }
  const long fd = ::syscall(SYS_openat2, folder, name, how, size);
  if (fd < 0) return {-1, errno, false};
  return {static_cast<int>(fd), 0, false};
}

// Whether an openat2 that answered `refusal` showed that there is none to call. ENOSYS says so
// itself. EPERM is what some container filters answer for a call they do not know, but also a
// real refusal of the open (an immutable file, a security module): a call that any kernel with
// openat2 turns down before it looks at anything (a size too small for any `open_how`) tells the
// two apart, with EINVAL where openat2 is there and the filter's answer again where it is not.
bool showsNoOpenat2(const Answer& refusal) {
  Answer asked = refusal;
  if (refusal.error == EPERM) {
    const bool askedBefore = kernelOpenat2.load(std::memory_order_relaxed) == Openat2::There;
    if (askedBefore && !refusal.injected) return false;  // so the open itself was refused
    asked = callOpenat2(AT_FDCWD, "", nullptr, 0);
  } else if (refusal.error != ENOSYS) {
    return false;
  }
  const bool missing = asked.error == ENOSYS || asked.error == EPERM;
  if (!asked.injected) {
    kernelOpenat2.store(missing ? Openat2::Missing : Openat2::There, std::memory_order_relaxed);
  }
  return missing;
}

// The mount the descriptor's file or folder lies on; nothing where the kernel cannot say.
std::optional<std::uint64_t> mountOf(int fd) {
  struct statx facts {};
  if (posixCall(IoCall::AskMount,
                [&] { return ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &facts); }) != 0 ||
      (facts.stx_mask & STATX_MNT_ID) == 0) {
    return std::nullopt;
  }
  return facts.stx_mnt_id;
}

// Without openat2 the name is opened first and its mount compared with the folder's after; a
// file opened for writing is neither emptied nor written before the comparison.
int openOnTheSameMount(int folder, const char* name, int flags, mode_t mode) {
  const int fd = ::openat(folder, name, flags, mode);
  if (fd < 0) return fd;
  const std::optional<std::uint64_t> inside = mountOf(fd);
  const std::optional<std::uint64_t> above = inside ? mountOf(folder) : std::nullopt;
  if (!inside || !above || *inside == *above) return fd;
  ::close(fd);
  errno = EXDEV;
  return -1;
}

// One openat2 where the kernel has it, in place of the openat.
int openUncrossed(int folder, const char* name, int flags, mode_t mode) {
  if (kernelOpenat2.load(std::memory_order_relaxed) != Openat2::Missing) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;  // any other mode is refused
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
    const Answer answer = callOpenat2(folder, name, &how, sizeof how);
    if (answer.fd >= 0) return answer.fd;
    if (!showsNoOpenat2(answer)) {
      errno = answer.error;
      return -1;
    }
  }
  return openOnTheSameMount(folder, name, flags, mode);
}

template <class Open>
Descriptor openedBy(Open&& open) {
  int fd;
  do {
    fd = posixCall(IoCall::OpenOutput, open);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return {{fd, OpenStatus::Opened}};
  // ENFILE is the whole system's limit, which depends on other processes, and is refused like
  // any other open.
  return {{tree::kNoHandle, errno == EMFILE ? OpenStatus::OutOfHandles : OpenStatus::Refused},
          errno};
}

}  // namespace

Descriptor openAt(int folder, const char* name, int flags, mode_t mode) {
  return openedBy([&] { return ::openat(folder, name, flags, mode); });
}

Descriptor openBeneath(int folder, const char* name, int flags, mode_t mode) {
  return openedBy([&] { return openUncrossed(folder, name, flags, mode); });
}

}  // namespace zelk::platform
