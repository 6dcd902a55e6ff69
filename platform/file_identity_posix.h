// A file's identity from what fstat says of it.
#pragma once

#include <sys/stat.h>

#include "platform/file_identity.h"

namespace zelk::platform {

inline FileIdentity identityOf(const struct stat& status) {
  FileIdentity identity;
  identity.volume = static_cast<std::uint64_t>(status.st_dev);
  const auto inode = static_cast<std::uint64_t>(status.st_ino);
  for (std::size_t i = 0; i < sizeof inode; ++i) {
    identity.file[i] = static_cast<std::uint8_t>(inode >> (8 * i));
  }
  return identity;
}

}  // namespace zelk::platform
