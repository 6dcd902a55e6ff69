/*
 * Hands out the table of read and copy calls through one atomic pointer, which starts at the
 * system's table. The release store in replaceIoCalls pairs with the acquire load in ioCalls, so
 * whoever sees a new table also sees its contents.
 */
#include "platform/io_calls_posix.h"

#include <unistd.h>

#include <atomic>

namespace zelk::platform {
namespace {

ssize_t systemReadAt(int fd, void* into, std::size_t length, off_t offset) {
  return ::pread(fd, into, length, offset);
}

ssize_t systemCopyRange(int from, off_t* fromOffset, int to, std::size_t length) {
  return ::copy_file_range(from, fromOffset, to, nullptr, length, 0);
}

constexpr IoCalls kSystemCalls = {systemReadAt, systemCopyRange};

std::atomic<const IoCalls*> inUse = &kSystemCalls;

}  // namespace

const IoCalls& systemIoCalls() { return kSystemCalls; }

const IoCalls& ioCalls() { return *inUse.load(std::memory_order_acquire); }

void replaceIoCalls(const IoCalls* calls) {
  inUse.store(calls != nullptr ? calls : &kSystemCalls, std::memory_order_release);
}

}  // namespace zelk::platform
