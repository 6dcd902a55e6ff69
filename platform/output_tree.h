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

namespace zelk::platform {

using ConstBytes = std::span<const std::uint8_t>;

// A file descriptor here; wide enough for a Windows handle in the twin.
using NativeHandle = std::intptr_t;

// One file open for writing; closed when the object goes.
class OutputFile {
 public:
  explicit OutputFile(NativeHandle handle) : handle_(handle) {}
  OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes the pieces one after another with gather writes. False when the file system takes
  // less than every byte (no space, an I/O error, the file-size limit).
  bool writeAll(std::span<const ConstBytes> pieces);

 private:
  NativeHandle handle_;
};

// The handles of one chain of folders beneath the output folder, kept open so that the files of
// one folder, which mostly follow each other, cost one open each.
class FolderChain {
 public:
  FolderChain() = default;
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;
  ~FolderChain() { closeFrom(0); }

  // Opens `folders` beneath `root`, one name at a time and never through a link, reusing the
  // handles the chain holds already; with `create` each missing folder is made first. The
  // handle of the innermost folder, or -1 when one cannot be made or opened.
  NativeHandle open(NativeHandle root, std::span<const std::string_view> folders, bool create);

 private:
  void closeFrom(std::size_t depth);

  std::vector<NativeHandle> handles_;  // handles_[i]: the folder names_[0..i] beneath the root
  std::vector<std::string> names_;
};

class OutputTree {
 public:
  // `root` is the output folder; empty means the working directory.
  explicit OutputTree(std::filesystem::path root);
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  ~OutputTree();

  // Creates the output folder if missing, then each of `folders` in turn beneath it, outermost
  // first. Existing folders are accepted; where one cannot be made or opened (a file or a link
  // stands there), none below it is made. Nothing is reported: a folder that is missing shows up
  // when a file in it cannot be created.
  void createFolders(std::span<const std::string_view> folders);

  // The output folder's handle, or -1 while it has not been made or cannot be opened.
  NativeHandle rootHandle() const { return root_handle_; }

 private:
  std::filesystem::path root_;
  NativeHandle root_handle_ = -1;
  FolderChain made_;
};

// Creates files in a tree whose output folder has been made; one for each thread that writes,
// each keeping the handles of the folder it last wrote into.
class FileCreator {
 public:
  explicit FileCreator(const OutputTree& tree) : tree_(tree) {}

  // Creates or truncates the file `name` in the folder `folders` beneath the output folder,
  // making each missing folder on the way first. Nothing when the file cannot be created: the
  // output folder is missing, a folder on the way cannot be made or is a link, or a folder or
  // link stands at the file's own place.
  std::optional<OutputFile> createFile(std::span<const std::string_view> folders,
                                       std::string_view name);

 private:
  const OutputTree& tree_;
  FolderChain folders_;
};

}  // namespace zelk::platform
