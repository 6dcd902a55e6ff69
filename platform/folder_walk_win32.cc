// Folders listed through their handles (GetFileInformationByHandleEx), each name beneath opened
// relative to the folder's handle without following a reparse point (nt_open_win32.h).
#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/folder_walk.h"
#include "platform/nt_open_win32.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {
namespace {

constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

struct Name {
  std::string text;  // UTF-8, which the order is of
  DWORD attributes = 0;
};

// The names in the folder, in the order of their UTF-8 bytes; nothing when it cannot be listed.
std::optional<std::vector<Name>> sortedNames(HANDLE folder) {
  std::vector<Name> names;
  alignas(8) std::array<unsigned char, 64 * 1024> buffer;
  for (FILE_INFO_BY_HANDLE_CLASS ask = FileFullDirectoryRestartInfo;; ask = FileFullDirectoryInfo) {
    if (!GetFileInformationByHandleEx(folder, ask, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) break;
      return std::nullopt;
    }
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      const std::wstring_view wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (wide != L"." && wide != L"..") names.push_back({narrow(wide), entry->FileAttributes});
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return a.text < b.text; });
  return names;
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + '\\' + name;
}

bool walkBeneath(HANDLE folder, const std::string& path, FolderVisitor& visitor);

// Each of the folder's names in turn; false when the visitor stopped the walk.
bool walkNames(HANDLE folder, const std::string& path, const std::vector<Name>& names,
               FolderVisitor& visitor) {
  for (const Name& name : names) {
    const std::string inner = joined(path, name.text);
    // A symbolic link, junction or mount point is passed over, as POSIX passes over a link.
    if ((name.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    if ((name.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      const NtOpened opened =
          openBeneath(folder, widen(name.text), kListAccess, FILE_OPEN, FILE_DIRECTORY_FILE);
      const Handle sub(opened.handle);
      if (!sub.valid() || !isPlainEntryAt(sub.get(), pathBeneath(folder, name.text))) {
        visitor.unopened(inner);
      } else if (!walkBeneath(sub.get(), inner, visitor)) {
        return false;
      }
      continue;
    }
    std::optional<InputFile> opened = InputFile::openInFolder(toNative(folder), name.text);
    if (!opened) {
      visitor.unopened(inner);
    } else if (!visitor.file(inner, std::move(*opened))) {
      return false;
    }
  }
  return true;
}

bool walkBeneath(HANDLE folder, const std::string& path, FolderVisitor& visitor) {
  const std::optional<std::vector<Name>> names = sortedNames(folder);
  if (!names) {
    visitor.unopened(path);
    return true;
  }
  return walkNames(folder, path, *names, visitor);
}

}  // namespace

bool isFolder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool walkFolder(std::string_view folder, FolderVisitor& visitor) {
  const std::string path(folder);
  // The folder given is the user's own path: a link there is followed.
  const Handle top(CreateFileW(widen(folder).c_str(), kListAccess, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!top.valid()) return false;
  const std::optional<std::vector<Name>> names = sortedNames(top.get());
  if (!names) return false;
  walkNames(top.get(), path, *names, visitor);
  return true;
}

}  // namespace zelk::platform
