// A file put at its name only once it is whole: written under a fresh name beside its place (or,
// while its folders are missing, in the deepest of them that exists), created exclusively like
// every new file, then renamed over its name. Until then whatever stood at the name is left as it
// was, no folder is made for it, and a file given up leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/output_tree.h"

namespace zelk::platform {

class StagedFile {
 public:
  StagedFile(OutputFile file, NativeHandle folder, std::string stagedName, std::string name)
      : file_(std::move(file)),
        folder_(folder),
        stagedName_(std::move(stagedName)),
        name_(std::move(name)) {}
  StagedFile(StagedFile&&) = default;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { giveUp(); }

  OutputFile& file() { return file_; }

  enum class Placed : std::uint8_t {
    Placed,
    NotWritten,    // closing the file reported a write that failed
    Refused,       // something other than a regular file stands at the name, or the rename failed
    Occupied,      // placeNew only: something stood at the name, and was left as it was
    OutOfHandles,  // placeNew only: no handle was left to rename it with; worth another try
  };

  // Closes the file and renames it over its name in `into`, the folder it belongs in, where
  // nothing or a regular file stands; a regular file there is replaced whole, its other names
  // keeping their contents, and the new one takes its permissions. Anything else there is left
  // alone, and the file is given up.
  Placed place(NativeHandle into);

  // As place, but only where nothing stands at the name: whatever stands there (a file, a folder,
  // a link, anything) is left alone and the file given up.
  Placed placeNew(NativeHandle into);

  // Removes the file, unless it has been placed.
  void giveUp();

 private:
  OutputFile file_;
  NativeHandle folder_;  // the creator's, valid while the creator opens no other folder
  std::string stagedName_;
  std::string name_;
  bool done_ = false;
};

struct Staged {
  std::optional<StagedFile> staged;  // set when `status` is Opened
  OpenStatus status = OpenStatus::Refused;
};

// A new file for `name` in the folder `folders`: beside it when the folder exists, otherwise in
// the deepest folder on the way that does, making none. Its folder handle is the creator's, which
// stays valid while the creator opens `folders` or any folder on the way, as placing does.
// Refused where the creator's createFile would refuse the name.
Staged createStaged(FileCreator& creator, std::span<const std::string_view> folders,
                    std::string_view name);

namespace tree {

// Renames `from` in `folder` over `to` in `into` when nothing or a regular file stands at `to`;
// false otherwise, or when the system refuses.
bool renameOver(NativeHandle folder, std::string_view from, NativeHandle into, std::string_view to);

// Gives the open `file` the read, write and run permissions of the regular file at `to` in
// `into`, which it is about to replace, through its handle, as a file written in place keeps
// them; nothing where no regular file stands there, where the system refuses, or on Windows.
void takePermissionsOf(NativeHandle file, NativeHandle into, std::string_view to);

enum class RenamedNew : std::uint8_t {
  Renamed,
  Occupied,  // something stands at `to`: left as it was, and `from` too
  Refused,   // the system refused for another reason
  // No handle was left to rename it with (Windows opens the file anew to rename it): worth one
  // more try once handles are given back.
  OutOfHandles,
};

// Renames `from` in `folder` to `to` in `into` only where nothing stands at `to`, never following
// a link at either name; the check and the rename are one step, so nothing that slips in between
// is replaced.
RenamedNew renameNew(NativeHandle folder, std::string_view from, NativeHandle into,
                     std::string_view to);

// Removes the file `name` that this run created in `folder`.
void removeStaged(NativeHandle folder, std::string_view name);

}  // namespace tree
}  // namespace zelk::platform
