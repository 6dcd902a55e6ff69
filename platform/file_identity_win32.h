// A file's identity from its handle: the volume's serial number and the 128-bit file id.
#pragma once

#include <windows.h>

#include <algorithm>
#include <iterator>

#include "platform/file_identity.h"

namespace zelk::platform {

// All zeros when the system cannot say, which matches no file that it can.
inline FileIdentity identityOf(HANDLE file) {
  FILE_ID_INFO id{};
  FileIdentity identity;
  if (!GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) return identity;
  identity.volume = id.VolumeSerialNumber;
  std::copy(std::begin(id.FileId.Identifier), std::end(id.FileId.Identifier),
            identity.file.begin());
  return identity;
}

}  // namespace zelk::platform
