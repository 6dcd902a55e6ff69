// The output tree's calls to the system, which each platform makes in its own way
// (output_tree_posix.cc, output_tree_win32.cc); what the tree decides with them (replace or empty
// in place, create exclusively and only then look at what is there, reuse folder handles, give
// them back and try once more) is decided once, in output_tree.cc. Not for use outside the tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/output_tree.h"

namespace zelk::platform::tree {

inline constexpr NativeHandle kNoHandle = -1;

struct Opened {
  NativeHandle handle = kNoHandle;
  OpenStatus status = OpenStatus::Refused;
};

// For tryAgainWithHandlesBack (out_of_handles.h).
inline bool ranOutOfHandles(const Opened& opened) { return ranOutOfHandles(opened.status); }

void closeHandle(NativeHandle handle);

// Closes an output file; false when the system reports an error on closing it.
bool closeOutputFile(NativeHandle file);

// Sets the modification time of the open file or folder (opened by openFolderForTime); the
// access time stays as it is.
bool setModifiedTime(NativeHandle handle, ModifiedTime time);

// The modification time of the open file or folder; nothing when the system does not say.
std::optional<ModifiedTime> modifiedTime(NativeHandle handle);

// The existing folder `name` in `parent`, opened so that its time can be set: never through a
// link, and refused unless it is plainly a folder of that name in `parent`.
Opened openFolderForTime(NativeHandle parent, std::string_view name);

// Cuts the open file to `length` bytes, giving back what lies beyond them.
bool cutFile(NativeHandle file, std::uint64_t length);

// The output folder, following links as any path the user types. `absent` when what refused it
// is worth making the folder for.
struct RootOpened {
  Opened opened;
  bool absent = false;
};
RootOpened openOutputFolder(const std::filesystem::path& path);

// Makes the output folder and every missing folder above it; existing ones are fine, and a
// failure shows when the folder is opened again.
void makeOutputFolder(const std::filesystem::path& path);

// The folder `name` in `parent`, made first with `create` (an existing one is fine); never
// through a link, and refused unless it is plainly a folder of that name in `parent`.
Opened openFolder(NativeHandle parent, std::string_view name, bool create);

// A new, empty file, created exclusively, so that no link can redirect it; `exists` when
// something stands at the name already.
struct Created {
  Opened opened;
  bool exists = false;
};
Created createFile(NativeHandle folder, std::string_view name);

// What stands at the name, opened for writing without changing it and without waiting for a
// reader; refused when it is plain already that it is no file (POSIX looks before it opens, so
// that a device or FIFO is never opened at all).
Opened openExisting(NativeHandle folder, std::string_view name);

struct FileFacts {
  bool plainFile = false;  // a regular file on a disk, no folder, link or device
  std::uint64_t links = 0;
  FileIdentity identity;
};

// What the open `file`, found at `name` in `folder`, is; nothing when the system cannot say.
std::optional<FileFacts> factsOf(NativeHandle file, NativeHandle folder, std::string_view name);

// Cuts the open file to no bytes, keeping it and its permissions.
bool emptyFile(NativeHandle file);

// Takes the name away from the file that has it, never writing through it, so that a new file
// can be created there exclusively; a name already gone is fine. Without `way`, `status` says why
// not.
struct NameTaken {
  std::optional<ReplacedBy> way;
  OpenStatus status = OpenStatus::Refused;
};
NameTaken takeNameAway(NativeHandle folder, std::string_view name);

}  // namespace zelk::platform::tree
