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

  // Creates or truncates the file `name` in the folder `folders` beneath the output folder.
  // Nothing when the file cannot be created: the output folder or a folder on the way is missing
  // or is a link, or a folder or link stands at the file's own place. Safe to call from several
  // threads at once, while no folders are being created.
  std::optional<OutputFile> createFile(std::span<const std::string_view> folders,
                                       std::string_view name) const;

 private:
  // Opens the folder chain `folders` from the root, reusing the handles of the last chain opened;
  // with `create` each missing folder is made first. False when a folder cannot be opened.
  bool openFolders(std::span<const std::string_view> folders, bool create);
  bool openRoot(bool create);
  NativeHandle openFileByWalking(std::span<const std::string_view> folders,
                                 std::string_view name) const;
  void closeFrom(std::size_t depth);

  std::filesystem::path root_;
  // handles_[0] is the output folder, handles_[i] the folder openNames_[0..i-1] beneath it.
  std::vector<NativeHandle> handles_;
  std::vector<std::string> openNames_;
};

}  // namespace zelk::platform
