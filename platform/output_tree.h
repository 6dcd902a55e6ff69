// The output tree: folders and files created beneath the output folder, never through a link.
//
// The output folder is the user's own path: it is created when first needed and links in it are
// followed. Everything beneath it is reached one name at a time from the handle of the folder
// above, refusing links, so that a link that stands inside the output folder before or during the
// run can never lead a folder or file outside it. Names come from the package: at most 63 bytes,
// with no separator, parent reference or zero byte (the caller has tested them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace zelk::platform {

using ConstBytes = std::span<const std::uint8_t>;

// A file descriptor here; wide enough for a Windows handle in the twin.
using NativeHandle = std::intptr_t;

// How an open of a file or folder beneath the output folder ended.
enum class OpenStatus : std::uint8_t {
  Opened,
  Refused,       // nothing may be made or written there, or the system refused it
  OutOfHandles,  // the process has no handle left: worth one more try once handles are given back
};

// For tryAgainWithHandlesBack (out_of_handles.h).
inline bool ranOutOfHandles(OpenStatus status) { return status == OpenStatus::OutOfHandles; }

// One file open for writing, written from its start; closed when the object goes, unless closed
// before.
class OutputFile {
 public:
  explicit OutputFile(NativeHandle handle) : handle_(handle) {}
  OutputFile(OutputFile&& other) noexcept : handle_(other.handle_), written_(other.written_) {
    other.handle_ = -1;
  }
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes the pieces one after another with gather writes. False when the file system takes
  // less than every byte (no space, an I/O error, the file-size limit).
  bool writeAll(std::span<const ConstBytes> pieces);

  // Writes `bytes` at `offset`, so that several threads may write parts of one file at once;
  // where the file's own position is left is the platform's (Windows moves it), so a file is
  // written with this or with writeAll, not both. What it writes is not counted in written().
  // False when the file system takes less than every byte.
  bool writeAt(std::uint64_t offset, ConstBytes bytes) const;

  // Tells the file system how many bytes are coming, so that it places them at once rather than
  // page by page as they arrive; the file's length still grows only as they are written. A hint:
  // where it is refused (no space, no support) the writes say what matters.
  void expectBytes(std::uint64_t bytes) const;

  // Bytes that reached the file, by writeAll or through the handle by the kernel's copy, which
  // counts them here.
  std::uint64_t written() const { return written_; }
  void addWritten(std::uint64_t bytes) { written_ += bytes; }

  // For a file that failed: cuts it back to the bytes written, so that the space expectBytes
  // placed beyond them is given back. False when the system refuses.
  bool cutBack() const;

  // Closes the file and says whether the system took it without error: network and FUSE file
  // systems may report a write that failed only here. The handle is gone either way.
  bool close();

  // Gives the file `seconds` since 1970-01-01 00:00:00 UTC as its modification time, leaving its
  // access time as the system keeps it. False when the system refuses.
  bool setModified(std::int64_t seconds) const;

  NativeHandle nativeHandle() const { return handle_; }

 private:
  NativeHandle handle_;
  std::uint64_t written_ = 0;
};

// The handles of one chain of folders beneath the output folder, kept open so that the files of
// one folder, which mostly follow each other, cost one open each.
class FolderChain {
 public:
  FolderChain() = default;
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;
  ~FolderChain() { closeFrom(0); }

  struct Opened {
    NativeHandle handle = -1;  // of the innermost folder; -1 unless `status` is Opened
    OpenStatus status = OpenStatus::Refused;
  };

  // Opens `folders` beneath `root`, one name at a time and never through a link, reusing the
  // handles the chain holds already; with `create` each missing folder is made first. A name of
  // a single full stop is the folder it stands in, as on POSIX.
  Opened open(NativeHandle root, std::span<const std::string_view> folders, bool create);

  // The deepest of `folders` beneath `root` that exists (the root when the first does not),
  // making none; a process out of handles says so.
  Opened openExistingPart(NativeHandle root, std::span<const std::string_view> folders);

  // Closes every handle the chain holds, for a process that has run out of them.
  void handBack() { closeFrom(0); }

  // Makes `folders` beneath `root`; a process out of handles tries once more with every handle
  // the chain held given back.
  OpenStatus create(NativeHandle root, std::span<const std::string_view> folders);

 private:
  void closeFrom(std::size_t depth);

  std::vector<NativeHandle> handles_;  // handles_[i]: the folder names_[0..i] beneath the root
  std::vector<std::string> names_;
};

// A modification time: seconds since 1970-01-01 00:00:00 UTC and the nanoseconds past them.
struct ModifiedTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// How setting a folder's time ended.
enum class FolderTimeSet : std::uint8_t {
  Set,
  NoFolder,  // no folder of its own is there to open: a file, a link, nothing, or the system
             // refused
  Refused,   // the folder was opened, and the system refused its time
};

// How reading a folder's time ended.
enum class FolderTimeRead : std::uint8_t {
  Read,
  NoFolder,  // no folder of its own is there to open, as for FolderTimeSet
  Unread,    // a folder may be there, but the system did not give its time (or a handle for it)
};

struct FolderTime {
  FolderTimeRead read = FolderTimeRead::NoFolder;
  ModifiedTime time{};  // when Read
};

class OutputTree {
 public:
  // `root` is the output folder; empty means the working directory. `package`, when given, is
  // the file being extracted: an output path that turns out to be it is replaced by a new file,
  // never written through, so that the package is read whole however its names lie.
  explicit OutputTree(std::filesystem::path root,
                      std::optional<FileIdentity> package = std::nullopt);
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  ~OutputTree();

  // Creates the output folder if missing, then each of `folders` in turn beneath it, outermost
  // first. Existing folders are accepted; where one cannot be made or opened (a file or a link
  // stands there), none below it is made. A refusal is for the caller to pass over: a folder that
  // is missing shows up when a file in it cannot be created. Out of handles, the tree gives back
  // its own and tries once more before it says so.
  OpenStatus createFolders(std::span<const std::string_view> folders);

  // Closes the handles of the folders last made, keeping the output folder's own.
  void handBackFolders() { made_.handBack(); }

  // The modification time of the folder that stands at `folders` beneath the output folder,
  // reached never through a link; NoFolder when no folder of its own stands there (as for
  // setFolderModified). Makes nothing, not even the output folder.
  FolderTime folderModified(std::span<const std::string_view> folders);

  // Gives the folder at `folders` beneath the output folder `seconds` since 1970 UTC as its
  // modification time, as OutputFile::setModified does. The folder is opened beneath the output
  // folder as every path is; a name of a single full stop at the end, or none, names no folder
  // of its own here.
  FolderTimeSet setFolderModified(std::span<const std::string_view> folders, ModifiedTime time);
  FolderTimeSet setFolderModified(std::span<const std::string_view> folders, std::int64_t seconds) {
    return setFolderModified(folders, ModifiedTime{seconds, 0});
  }

  // The output folder's handle, or -1 while it has not been made or cannot be opened.
  NativeHandle rootHandle() const { return root_handle_; }

  const std::optional<FileIdentity>& package() const { return package_; }

 private:
  std::filesystem::path root_;
  // Opens the output folder if it is not open yet, making it first with `create`.
  OpenStatus openRoot(bool create);
  // The folder at `folders` itself, opened so that its time can be read or set; Refused when no
  // folder of its own is named or the output folder is not there.
  FolderChain::Opened openFolderItself(std::span<const std::string_view> folders);

  std::optional<FileIdentity> package_;
  NativeHandle root_handle_ = -1;
  FolderChain made_;
};

struct CreatedFile {
  std::optional<OutputFile> file;  // set when `status` is Opened
  OpenStatus status = OpenStatus::Refused;
};

// Creates files in a tree whose output folder has been made; one for each thread that writes,
// each keeping the handles of the folder it last wrote into.
//
// Only regular files are written. A new file is created exclusively, so a fresh output folder
// costs one open a file. What stands at the path already is looked at first and opened only
// when it is a regular file, with no wait for a reader: a FIFO, device or socket there cannot be
// written. A regular file with one link is emptied in place and keeps its permissions; one with
// several links is replaced (replaceOutputFile), so that no file outside the output folder is
// ever written through a hard link.
class FileCreator {
 public:
  explicit FileCreator(const OutputTree& tree) : tree_(tree) {}

  // Creates or empties the file `name` in the folder `folders` beneath the output folder, making
  // each missing folder on the way first. Refused when the output folder is missing, a folder on
  // the way cannot be made or is a link, or something other than a regular file stands at the
  // file's own place.
  CreatedFile createFile(std::span<const std::string_view> folders, std::string_view name);

  // As createFile, but only a file that is not there yet is created: whatever stands at the name
  // (a file, a folder, a link, anything) is left untouched and `existed` says so. The one
  // exclusive create both judges and opens, so nothing can slip in between a look and an open.
  struct NewFile {
    CreatedFile created;
    bool existed = false;
  };
  NewFile createNewFile(std::span<const std::string_view> folders, std::string_view name);

  // Closes the folder handles kept, for a process that has run out of them.
  void handBackFolders() { folders_.handBack(); }

  // The folder `folders` beneath the output folder, each missing one made first; its handle is
  // the creator's, valid until it opens another.
  FolderChain::Opened openFolder(std::span<const std::string_view> folders) {
    return folders_.open(tree_.rootHandle(), folders, true);
  }

  // The deepest folder on the way to `folders` that exists, making none; its handle is the
  // creator's, and stays valid while it opens `folders` or another folder on the way.
  FolderChain::Opened openFolderPart(std::span<const std::string_view> folders) {
    return folders_.openExistingPart(tree_.rootHandle(), folders);
  }

 private:
  const OutputTree& tree_;
  FolderChain folders_;
};

// How replaceOutputFile took the old name away.
enum class ReplacedBy : std::uint8_t {
  RemovingTheName,  // removed at once: POSIX, and Windows volumes with POSIX deletes
  RenamingAside,    // renamed to a name of its own first, where a removed name lingers while open
};

struct Replacement {
  CreatedFile created;
  ReplacedBy way = ReplacedBy::RemovingTheName;
};

// Replaces the file `name` in the open folder `folder` by a new, empty file: the old name is
// removed beneath the folder's handle, so the file it named keeps its contents under its other
// names, and the new file is created exclusively, never through a link. Refused when something
// stands at the name again by the time the new file is created.
Replacement replaceOutputFile(NativeHandle folder, std::string_view name);

}  // namespace zelk::platform
