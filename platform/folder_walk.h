// The files beneath a folder, for commands that take folders of packages: every folder beneath
// it walked, the names of each in the order of their bytes (a folder's contents where its name
// falls), never through a symbolic link (or, on Windows, any reparse point), and only regular
// files opened: a FIFO, device or socket is passed over without being opened, so none is ever
// waited on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/input_file.h"

namespace zelk::platform {

// Whether `path` names a folder, a link to one included: a path the user typed is followed.
bool isFolder(const std::filesystem::path& path);

class FolderVisitor {
 public:
  FolderVisitor() = default;
  virtual ~FolderVisitor() = default;
  FolderVisitor(const FolderVisitor&) = delete;
  FolderVisitor& operator=(const FolderVisitor&) = delete;

  // A regular file, open for reading. `path` is the folder as given, then the names beneath it,
  // each after the platform's separator. False stops the walk.
  virtual bool file(const std::string& path, InputFile opened) = 0;
  // A folder or regular file beneath that the system would not open or list.
  virtual void unopened(const std::string& path) = 0;
};

// Walks beneath `folder` (path text, a link to a folder followed); false when it cannot be opened
// and listed as a folder.
bool walkFolder(std::string_view folder, FolderVisitor& visitor);

}  // namespace zelk::platform
