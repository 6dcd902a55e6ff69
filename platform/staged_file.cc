/*
 * Creates a file under a temporary name and later renames it into place or removes it. Creation
 * finds the folder and tries fresh names; either way of placing closes the file first, then
 * renames it. One flag records that the file is settled, so the destructor removes just what was
 * neither placed nor given up.
 */
#include "platform/staged_file.h"

#include <atomic>

#include "platform/output_tree_calls.h"

namespace zelk::platform {
namespace {

// Names of the run's own, tried in turn until one is free: the exclusive create tells.
std::string stagedNameFor(std::string_view name, unsigned attempt) {
  // Shared by all threads and advanced on every attempt: for "a", the first try may be
  // ".a.zelk~0~0" and the next ".a.zelk~1~1".
  static std::atomic<unsigned> counter = 0;
  std::string staged = ".";
  staged.append(name).append(".zelk~").append(std::to_string(counter.fetch_add(1)));
  staged.append("~").append(std::to_string(attempt));
  return staged;
}

constexpr unsigned kMostAttempts = 16;

}  // namespace

StagedFile::Placed StagedFile::place(NativeHandle into) {
  if (done_) return Placed::Refused;
  // Must come before the close, as it works through the open handle.
  tree::takePermissionsOf(file_.nativeHandle(), into, name_);
  // Closing can reveal a failed write, so it comes before the rename, while the old file is still
  // untouched.
  if (!file_.close()) {
    giveUp();
    return Placed::NotWritten;
  }
  if (!tree::renameOver(folder_, stagedName_, into, name_)) {
    giveUp();
    return Placed::Refused;
  }
  done_ = true;
  return Placed::Placed;
}

StagedFile::Placed StagedFile::placeNew(NativeHandle into) {
  if (done_) return Placed::Refused;
  if (!file_.close()) {
    giveUp();
    return Placed::NotWritten;
  }
  switch (tree::renameNew(folder_, stagedName_, into, name_)) {
    case tree::RenamedNew::Renamed:
      done_ = true;
      return Placed::Placed;
    case tree::RenamedNew::Occupied:
      giveUp();
      return Placed::Occupied;
    case tree::RenamedNew::OutOfHandles:
      giveUp();  // closed, the file has given its handle back for this
      return Placed::OutOfHandles;
    case tree::RenamedNew::Refused:
      break;
  }
  giveUp();
  return Placed::Refused;
}

void StagedFile::giveUp() {
  if (done_) return;
  // Set first, so a later call or the destructor does nothing more.
  done_ = true;
  file_.close();  // its errors no longer matter: the file goes
  tree::removeStaged(folder_, stagedName_);
}

Staged createStaged(FileCreator& creator, std::span<const std::string_view> folders,
                    std::string_view name) {
  const FolderChain::Opened folder = creator.openFolderPart(folders);
  if (folder.status != OpenStatus::Opened) return {std::nullopt, folder.status};
  if (name == ".") return {};  // the folder itself stands there
  for (unsigned attempt = 0; attempt < kMostAttempts; ++attempt) {
    std::string stagedName = stagedNameFor(name, attempt);
    const tree::Created created = tree::createFile(folder.handle, stagedName);
    // Only a taken name earns another try; other failures return their own status.
    if (created.exists) continue;
    if (created.opened.handle == tree::kNoHandle) return {std::nullopt, created.opened.status};
    return {StagedFile(OutputFile(created.opened.handle), folder.handle, std::move(stagedName),
                       std::string(name)),
            OpenStatus::Opened};
  }
  // Every attempt met a taken name: the default status is Refused.
  return {};
}

}  // namespace zelk::platform
