// What tells one file apart from every other on the machine, whatever names it has: device and
// inode on POSIX; on Windows the volume's serial number and the 128-bit file id (the 64-bit file
// index is not unique on ReFS).
#pragma once

#include <array>
#include <cstdint>

namespace zelk::platform {

struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint8_t, 16> file{};
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace zelk::platform
