// What the output tree decides, for both platforms, over the calls of output_tree_calls.h.
#include "platform/output_tree.h"

#include <utility>

#include "platform/out_of_handles.h"
#include "platform/output_tree_calls.h"

namespace zelk::platform {
namespace {

using tree::kNoHandle;

// A single full stop names the folder it stands in. NT has no such name, and a chain without it
// holds each folder once.
bool namesItsOwnFolder(std::string_view name) { return name == "."; }

CreatedFile createdFrom(const tree::Opened& opened) {
  if (opened.handle == kNoHandle) return {std::nullopt, opened.status};
  return {OutputFile(opened.handle), OpenStatus::Opened};
}

// What stands at the path already is written only when it is plainly a file of its own: emptied
// in place with one link; replaced with several, as writing through it would change a file
// elsewhere, or when it is the package, which is being read.
CreatedFile openExistingFile(NativeHandle folder, std::string_view name,
                             const std::optional<FileIdentity>& package) {
  const tree::Opened opened = tree::openExisting(folder, name);
  if (opened.handle == kNoHandle) return {std::nullopt, opened.status};
  std::optional<OutputFile> file;
  file.emplace(opened.handle);
  const std::optional<tree::FileFacts> facts = tree::factsOf(opened.handle, folder, name);
  if (!facts || !facts->plainFile) return {};
  if (facts->links > 1 || facts->identity == package) {
    file.reset();  // one handle fewer for the new file, and closed before the name goes
    return replaceOutputFile(folder, name).created;
  }
  if (!tree::emptyFile(opened.handle)) return {};
  return {std::move(file), OpenStatus::Opened};
}

}  // namespace

OutputFile::~OutputFile() {
  if (handle_ != kNoHandle) tree::closeHandle(handle_);
}

// Written from its start, the file's length is the bytes written; what the file system placed
// for it beyond them goes with the cut.
bool OutputFile::cutBack() const {
  return handle_ != kNoHandle && tree::cutFile(handle_, written_);
}

bool OutputFile::setModified(std::int64_t seconds) const {
  return handle_ != kNoHandle && tree::setModifiedTime(handle_, ModifiedTime{seconds, 0});
}

bool OutputFile::close() {
  if (handle_ == kNoHandle) return false;
  const NativeHandle handle = std::exchange(handle_, kNoHandle);
  return tree::closeOutputFile(handle);
}

void FolderChain::closeFrom(std::size_t depth) {
  while (handles_.size() > depth) {
    tree::closeHandle(handles_.back());
    handles_.pop_back();
  }
  names_.resize(handles_.size());
}

FolderChain::Opened FolderChain::open(NativeHandle root, std::span<const std::string_view> folders,
                                      bool create) {
  if (root == kNoHandle) return {};
  // The folders the chain holds already, as far as they are the ones asked for.
  std::size_t kept = 0;
  std::size_t next = 0;
  for (; next < folders.size(); ++next) {
    if (namesItsOwnFolder(folders[next])) continue;
    if (kept == names_.size() || names_[kept] != folders[next]) break;
    ++kept;
  }
  closeFrom(kept);
  for (; next < folders.size(); ++next) {
    if (namesItsOwnFolder(folders[next])) continue;
    const NativeHandle parent = handles_.empty() ? root : handles_.back();
    const tree::Opened opened = tree::openFolder(parent, folders[next], create);
    if (opened.handle == kNoHandle) return {kNoHandle, opened.status};
    handles_.push_back(opened.handle);
    names_.emplace_back(folders[next]);
  }
  return {handles_.empty() ? root : handles_.back(), OpenStatus::Opened};
}

FolderChain::Opened FolderChain::openExistingPart(NativeHandle root,
                                                  std::span<const std::string_view> folders) {
  if (root == kNoHandle) return {};
  // As far as the chain matches, then one name at a time until one is missing or refused.
  std::size_t reached = 0;
  while (reached < folders.size()) {
    const Opened opened = open(root, folders.first(reached + 1), false);
    if (opened.status == OpenStatus::OutOfHandles) return opened;
    if (opened.status != OpenStatus::Opened) break;
    ++reached;
  }
  return open(root, folders.first(reached), false);
}

OpenStatus FolderChain::create(NativeHandle root, std::span<const std::string_view> folders) {
  return tryAgainWithHandlesBack([&] { return open(root, folders, true).status; },
                                 [&] { handBack(); });
}

OutputTree::OutputTree(std::filesystem::path root, std::optional<FileIdentity> package)
    : root_(std::move(root)), package_(package) {}

OutputTree::~OutputTree() {
  if (root_handle_ != kNoHandle) tree::closeHandle(root_handle_);
}

// The output folder is the user's own path: made with every missing folder above it, and opened
// following links like any path the user types.
OpenStatus OutputTree::openRoot(bool create) {
  if (root_handle_ != kNoHandle) return OpenStatus::Opened;
  const std::filesystem::path where = root_.empty() ? std::filesystem::path(".") : root_;
  tree::RootOpened root = tree::openOutputFolder(where);
  if (root.absent && create) {
    tree::makeOutputFolder(where);
    root = tree::openOutputFolder(where);
  }
  if (root.opened.handle == kNoHandle) return root.opened.status;
  root_handle_ = root.opened.handle;
  return OpenStatus::Opened;
}

OpenStatus OutputTree::createFolders(std::span<const std::string_view> folders) {
  if (const OpenStatus root = openRoot(true); root != OpenStatus::Opened) return root;
  return made_.create(root_handle_, folders);
}

FolderTime OutputTree::folderModified(std::span<const std::string_view> folders) {
  const FolderChain::Opened folder = openFolderItself(folders);
  // As for setting it: a folder there that the process has no handle left for is not known not
  // to be there.
  if (folder.status == OpenStatus::OutOfHandles) return {FolderTimeRead::Unread};
  if (folder.handle == kNoHandle) return {FolderTimeRead::NoFolder};
  const std::optional<ModifiedTime> time = tree::modifiedTime(folder.handle);
  tree::closeHandle(folder.handle);
  if (!time) return {FolderTimeRead::Unread};
  return {FolderTimeRead::Read, *time};
}

// The folders above are those of the chain; the folder itself is opened on its own, since on
// Windows a handle that may set its time is one the chain's folders need not hold.
FolderChain::Opened OutputTree::openFolderItself(std::span<const std::string_view> folders) {
  if (folders.empty() || namesItsOwnFolder(folders.back())) return {};
  if (openRoot(false) != OpenStatus::Opened) return {};
  const auto openFolder = [&] {
    const FolderChain::Opened parent =
        made_.open(root_handle_, folders.first(folders.size() - 1), false);
    if (parent.status != OpenStatus::Opened) return tree::Opened{kNoHandle, parent.status};
    return tree::openFolderForTime(parent.handle, folders.back());
  };
  const tree::Opened folder = tryAgainWithHandlesBack(openFolder, [&] { made_.handBack(); });
  return {folder.handle, folder.status};
}

FolderTimeSet OutputTree::setFolderModified(std::span<const std::string_view> folders,
                                            ModifiedTime time) {
  const FolderChain::Opened folder = openFolderItself(folders);
  // A folder there that the process has no handle left for is one whose time was not set.
  if (folder.status == OpenStatus::OutOfHandles) return FolderTimeSet::Refused;
  if (folder.handle == kNoHandle) return FolderTimeSet::NoFolder;
  const bool set = tree::setModifiedTime(folder.handle, time);
  tree::closeHandle(folder.handle);
  return set ? FolderTimeSet::Set : FolderTimeSet::Refused;
}

// A new file costs one exclusive create, which no link can redirect; only when something stands
// there already is it opened and looked at.
CreatedFile FileCreator::createFile(std::span<const std::string_view> folders,
                                    std::string_view name) {
  const FolderChain::Opened folder = folders_.open(tree_.rootHandle(), folders, true);
  if (folder.status != OpenStatus::Opened) return {std::nullopt, folder.status};
  if (namesItsOwnFolder(name)) return {};  // the folder itself stands there
  const tree::Created created = tree::createFile(folder.handle, name);
  if (!created.exists) return createdFrom(created.opened);
  return openExistingFile(folder.handle, name, tree_.package());
}

FileCreator::NewFile FileCreator::createNewFile(std::span<const std::string_view> folders,
                                                std::string_view name) {
  const FolderChain::Opened folder = folders_.open(tree_.rootHandle(), folders, true);
  if (folder.status != OpenStatus::Opened) return {{std::nullopt, folder.status}, false};
  if (namesItsOwnFolder(name)) return {};  // the folder itself stands there, made by the walk
  const tree::Created created = tree::createFile(folder.handle, name);
  if (created.exists) return {{}, true};
  return {createdFrom(created.opened), false};
}

// Whatever stands at the name again once it has been taken away was put there by someone else
// meanwhile, and the exclusive create refuses it.
Replacement replaceOutputFile(NativeHandle folder, std::string_view name) {
  const tree::NameTaken taken = tree::takeNameAway(folder, name);
  if (!taken.way) return {{std::nullopt, taken.status}, ReplacedBy::RemovingTheName};
  return {createdFrom(tree::createFile(folder, name).opened), *taken.way};
}

}  // namespace zelk::platform
