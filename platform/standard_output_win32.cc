#include <windows.h>

#include <algorithm>

#include "platform/byte_sink.h"

namespace zelk::platform {
namespace {

// WriteFile on the handle itself: the C runtime's text mode never comes between, so the bytes
// go as they are, to a file, a pipe or a console alike.
class StandardOutputBytes final : public ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return bytes.empty();
    // A console takes less than a pipe at once; a piece of 1 MiB suits both.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    while (!bytes.empty()) {
      const auto length = static_cast<DWORD>(std::min(bytes.size(), kPiece));
      DWORD written = 0;
      if (!WriteFile(handle, bytes.data(), length, &written, nullptr) || written == 0) {
        return false;
      }
      bytes = bytes.subspan(written);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<ByteSink> standardOutputBytes() { return std::make_unique<StandardOutputBytes>(); }

}  // namespace zelk::platform
