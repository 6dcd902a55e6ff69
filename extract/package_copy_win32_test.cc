/*
 * Opens an existing file with read access only and wraps its handle, cast to the native handle
 * type, as an output file.
 */
#include <windows.h>

#include "extract/package_copy_test.h"

namespace zelk {

platform::OutputFile readOnlyOutputFile(const std::filesystem::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return platform::OutputFile(reinterpret_cast<platform::NativeHandle>(handle));
}

}  // namespace zelk
