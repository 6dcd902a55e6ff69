// Reading the package file whole into memory.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/page_buffer.h"

namespace zelk::platform {

// The file's bytes from its first to its end, or nothing when it cannot be opened for reading or
// is a folder. A regular file is read into a buffer sized once from its length, with few large
// reads, and only up to that length: the image is what the file held when the run began. Pipes
// and devices are read in chunks until end of file. A read that fails part-way ends the reading
// like end of file. Throws std::bad_alloc when the bytes do not fit in memory.
std::optional<PageBuffer> readWholeFile(const std::filesystem::path& path);

}  // namespace zelk::platform
