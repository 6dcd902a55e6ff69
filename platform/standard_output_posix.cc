/*
 * Sends bytes straight to the standard output descriptor, past stdio's buffer, looping until all
 * are taken or a write fails; a false result may follow a partial output.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/byte_sink.h"

namespace zelk::platform {
namespace {

class StandardOutputBytes final : public ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      // A write that takes nothing would take nothing again.
      if (written <= 0) return false;
      // A pipe may take 4096 of 10000 bytes; the next pass offers the remaining 5904.
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<ByteSink> standardOutputBytes() { return std::make_unique<StandardOutputBytes>(); }

}  // namespace zelk::platform
