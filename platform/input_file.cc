#include "platform/input_file.h"

#include <algorithm>
#include <limits>

namespace zelk::platform {

void InputFile::readToEnd(PageBuffer& bytes, std::uint64_t limit) const {
  constexpr std::size_t kStreamChunk = std::size_t{1} << 20;
  // A limit beyond what memory can address is no limit: the buffer cannot grow that far anyway.
  const auto most = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
  while (bytes.size() < most) {
    const std::size_t held = bytes.size();
    if (bytes.capacity() - held < kStreamChunk) {
      bytes.reserve(std::min(std::max(held * 2, kStreamChunk), most));
    }
    const std::size_t room = std::min(bytes.capacity(), most) - held;
    bytes.resize(held + room);
    const std::size_t got = readOn(bytes.data() + held, room);
    bytes.resize(held + got);
    if (got < room) return;  // readOn stops short only at end of file
  }
}

}  // namespace zelk::platform
