// Windows has no openat and no O_NOFOLLOW. Each name is opened with NtCreateFile relative to the
// handle of the folder above (RootDirectory), with FILE_OPEN_REPARSE_POINT so that a symbolic
// link, junction or mount point is opened as itself and never followed; anything whose attributes
// then carry FILE_ATTRIBUTE_REPARSE_POINT is refused. The system may still reach some other object
// than the name says: Wine passes through the host's symbolic links, and an 8.3 short name opens
// the long-named entry it abbreviates. So what was opened must also be, by the system's own account
// (its final path), exactly the folder above plus that name; only a file or folder this very call
// created is known to be that already. Several threads may open names beneath one folder handle.
#include <windows.h>
#include <winternl.h>

#include <algorithm>

#include "platform/output_tree.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {
namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kFileAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
// WriteFile counts in 32 bits; a gigabyte a call keeps well inside that.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

HANDLE toHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle toNative(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

struct Opened {
  HANDLE handle = nullptr;
  NTSTATUS status = 0;
  bool created = false;
};

Opened openBeneath(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                   ULONG options) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());  // only read
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  Opened opened;
  opened.status = NtCreateFile(
      &opened.handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
      disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(opened.status)) opened.handle = nullptr;
  opened.created = NT_SUCCESS(opened.status) && io.Information == FILE_CREATED;
  return opened;
}

// Where the system says the handle's file or folder is; empty when it cannot say.
std::wstring finalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the size needed, terminator included
  }
}

bool isReparsePoint(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// True when the handle is the very entry `expected` names and no reparse point.
bool isPlainEntryAt(HANDLE handle, const std::wstring& expected) {
  return !isReparsePoint(handle) && samePath(finalPath(handle), expected);
}

// Where the entry `name` in the folder `folder` is, by the system's own account of the folder.
std::wstring pathBeneath(HANDLE folder, std::string_view name) {
  std::wstring path = finalPath(folder);
  if (path.empty()) return path;
  if (path.back() != L'\\') path.push_back(L'\\');
  return path + widen(name);
}

// A single full stop names the folder it stands in, as it does on POSIX; NT has no such name.
std::vector<std::string_view> withoutCurrentFolder(std::span<const std::string_view> folders) {
  std::vector<std::string_view> kept;
  kept.reserve(folders.size());
  std::copy_if(folders.begin(), folders.end(), std::back_inserter(kept),
               [](std::string_view name) { return name != "."; });
  return kept;
}

// Opens, and with `create` first makes, the folder `name` in `parent`; nullptr when it cannot be
// made or opened or is not plainly a folder of that name in `parent`.
HANDLE openFolderBeneath(HANDLE parent, std::string_view name, bool create) {
  const Opened opened = openBeneath(parent, widen(name), kFolderAccess,
                                    create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE);
  if (opened.handle == nullptr) return nullptr;
  if (!opened.created && !isPlainEntryAt(opened.handle, pathBeneath(parent, name))) {
    CloseHandle(opened.handle);
    return nullptr;
  }
  return opened.handle;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Each missing folder along the path, outermost first. Written out rather than left to
// std::filesystem::create_directories, which gives up on a drive-relative path ("C:out").
void createFoldersAlong(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  for (std::size_t at = path.root_path().native().size(); at < text.size(); ++at) {
    if (at > 0 && isSeparator(text[at]) && !isSeparator(text[at - 1])) {
      CreateDirectoryW(text.substr(0, at).c_str(), nullptr);  // an existing folder is fine
    }
  }
  CreateDirectoryW(text.c_str(), nullptr);
}

HANDLE openFolder(const std::filesystem::path& path) {
  HANDLE folder = CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(folder, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(folder);
    return nullptr;
  }
  return folder;
}

}  // namespace

OutputFile::~OutputFile() {
  if (handle_ != -1) CloseHandle(toHandle(handle_));
}

bool OutputFile::writeAll(std::span<const ConstBytes> pieces) {
  for (const ConstBytes& piece : pieces) {
    std::size_t done = 0;
    while (done < piece.size()) {
      const auto ask = static_cast<DWORD>(std::min(piece.size() - done, kLargestWrite));
      DWORD written = 0;
      // A write that takes nothing would take nothing again.
      if (!WriteFile(toHandle(handle_), piece.data() + done, ask, &written, nullptr) ||
          written == 0) {
        return false;
      }
      done += written;
    }
  }
  return true;
}

void FolderChain::closeFrom(std::size_t depth) {
  while (handles_.size() > depth) {
    CloseHandle(toHandle(handles_.back()));
    handles_.pop_back();
  }
  names_.resize(handles_.size());
}

NativeHandle FolderChain::open(NativeHandle root, std::span<const std::string_view> folders,
                               bool create) {
  if (root == -1) return -1;
  const std::vector<std::string_view> chain = withoutCurrentFolder(folders);
  std::size_t shared = 0;
  while (shared < names_.size() && shared < chain.size() && names_[shared] == chain[shared]) {
    ++shared;
  }
  closeFrom(shared);
  for (std::size_t depth = shared; depth < chain.size(); ++depth) {
    const HANDLE parent = toHandle(depth == 0 ? root : handles_.back());
    const HANDLE folder = openFolderBeneath(parent, chain[depth], create);
    if (folder == nullptr) return -1;
    handles_.push_back(toNative(folder));
    names_.emplace_back(chain[depth]);
  }
  return chain.empty() ? root : handles_.back();
}

OutputTree::OutputTree(std::filesystem::path root) : root_(std::move(root)) {}

OutputTree::~OutputTree() {
  if (root_handle_ != -1) CloseHandle(toHandle(root_handle_));
}

// The output folder is the user's own path: made with every missing folder above it, and opened
// following links like any path the user types.
void OutputTree::createFolders(std::span<const std::string_view> folders) {
  if (root_handle_ == -1) {
    const std::filesystem::path where = root_.empty() ? std::filesystem::path(L".") : root_;
    HANDLE folder = openFolder(where);
    if (folder == nullptr) {
      createFoldersAlong(where);
      folder = openFolder(where);
    }
    if (folder == nullptr) return;
    root_handle_ = toNative(folder);
  }
  made_.open(root_handle_, folders, true);
}

// A new file is made with FILE_CREATE, which no link can redirect. Only when a file stands there
// already is it opened, checked, and then cut to nothing.
std::optional<OutputFile> FileCreator::createFile(std::span<const std::string_view> folders,
                                                  std::string_view name) {
  if (name == ".") return std::nullopt;  // the folder itself stands there
  const NativeHandle opened = folders_.open(tree_.rootHandle(), folders, true);
  if (opened == -1) return std::nullopt;
  const HANDLE folder = toHandle(opened);
  const std::wstring wideName = widen(name);
  Opened file = openBeneath(folder, wideName, kFileAccess, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (file.status == kNameCollision) {
    file = openBeneath(folder, wideName, kFileAccess, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (file.handle == nullptr) return std::nullopt;
    FILE_END_OF_FILE_INFO empty{};
    if (!isPlainEntryAt(file.handle, pathBeneath(folder, name)) ||
        !SetFileInformationByHandle(file.handle, FileEndOfFileInfo, &empty, sizeof empty)) {
      CloseHandle(file.handle);
      return std::nullopt;
    }
  }
  if (file.handle == nullptr) return std::nullopt;
  return OutputFile(toNative(file.handle));
}

}  // namespace zelk::platform
