/*
 * Opens an existing file for reading only and wraps it as output.
 */
#include <fcntl.h>

#include "extract/package_copy_test.h"

namespace zelk {

platform::OutputFile readOnlyOutputFile(const std::filesystem::path& path) {
  return platform::OutputFile(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace zelk
