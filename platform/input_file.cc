#include "platform/input_file.h"

#include <algorithm>

namespace zelk::platform {

PageBuffer InputFile::readToEnd() const {
  constexpr std::size_t kStreamChunk = std::size_t{1} << 20;
  PageBuffer bytes;
  for (;;) {
    const std::size_t held = bytes.size();
    if (bytes.capacity() - held < kStreamChunk) bytes.reserve(std::max(held * 2, kStreamChunk));
    bytes.resize(bytes.capacity());
    const std::size_t room = bytes.size() - held;
    const std::size_t got = readOn(bytes.data() + held, room);
    bytes.resize(held + got);
    if (got < room) return bytes;  // readOn stops short only at end of file
  }
}

}  // namespace zelk::platform
