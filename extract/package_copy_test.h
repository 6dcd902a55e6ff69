// What the copy tests need of the system, in a twin for each platform.
#pragma once

#include <filesystem>

#include "platform/output_tree.h"

namespace zelk {

// An output file over a handle opened for reading only: every write to it fails.
platform::OutputFile readOnlyOutputFile(const std::filesystem::path& path);

}  // namespace zelk
