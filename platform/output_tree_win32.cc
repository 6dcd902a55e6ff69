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
#include <atomic>
#include <string>
#include <vector>

#include "platform/file_identity_win32.h"
#include "platform/output_tree.h"
#include "platform/path_rules.h"
#include "platform/refused_opens.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {
namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kFileAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kTooManyOpenedFiles = static_cast<NTSTATUS>(0xC000011FL);
// Classes and flags of NtSetInformationFile that not every header names.
constexpr auto kRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto kDispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);
constexpr ULONG kDispositionInformationEx = 64;
constexpr ULONG kDeleteWithPosixSemantics =
    0x1 | 0x2;  // FILE_DISPOSITION_DELETE | _POSIX_SEMANTICS
// WriteFile counts in 32 bits; a gigabyte a call keeps well inside that.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

HANDLE toHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle toNative(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

struct Opened {
  HANDLE handle = nullptr;
  NTSTATUS status = 0;
  bool created = false;
};

// Out of handles is the process's own limit, which handing handles back can lift; anything else,
// the whole system's lack among it, is a refusal like any other.
OpenStatus statusOf(const Opened& opened) {
  if (opened.handle != nullptr) return OpenStatus::Opened;
  return opened.status == kTooManyOpenedFiles ? OpenStatus::OutOfHandles : OpenStatus::Refused;
}

Opened openBeneath(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                   ULONG options) {
  if (openIsRefused()) return {nullptr, kTooManyOpenedFiles, false};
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
               [](std::string_view name) { return !namesTheFolderItself(name); });
  return kept;
}

// Opens, and with `create` first makes, the folder `name` in `parent`; refused when it cannot be
// made or opened or is not plainly a folder of that name in `parent`.
Opened openFolderBeneath(HANDLE parent, std::string_view name, bool create) {
  Opened opened = openBeneath(parent, widen(name), kFolderAccess, create ? FILE_OPEN_IF : FILE_OPEN,
                              FILE_DIRECTORY_FILE);
  if (opened.handle == nullptr) return opened;
  if (!opened.created && !isPlainEntryAt(opened.handle, pathBeneath(parent, name))) {
    CloseHandle(opened.handle);
    return {};
  }
  return opened;
}

CreatedFile createdFrom(const Opened& opened) {
  if (opened.handle == nullptr) return {std::nullopt, statusOf(opened)};
  return {OutputFile(toNative(opened.handle)), OpenStatus::Opened};
}

// A file on a disk, not a folder, not a reparse point, and the very entry of that name.
bool isPlainFileAt(HANDLE handle, const std::wstring& expected) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         samePath(finalPath(handle), expected);
}

std::uint32_t linkCount(HANDLE handle) {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) return 0;
  return standard.NumberOfLinks;
}

// What stands at the path already, opened without a change: written only when it is plainly a
// file of its own, emptied in place with one link and replaced with several, or when it is the
// package, which is being read.
CreatedFile openExistingFile(HANDLE folder, std::string_view name,
                             const std::optional<FileIdentity>& package) {
  const Opened opened =
      openBeneath(folder, widen(name), kFileAccess, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (opened.handle == nullptr) return {std::nullopt, statusOf(opened)};
  std::optional<OutputFile> file;
  file.emplace(toNative(opened.handle));
  if (!isPlainFileAt(opened.handle, pathBeneath(folder, name))) return {};
  const std::uint32_t links = linkCount(opened.handle);
  if (links == 0) return {};
  if (links > 1 || identityOf(opened.handle) == package) {
    file.reset();  // closed before the name is taken away
    return replaceOutputFile(toNative(folder), name).created;
  }
  FILE_END_OF_FILE_INFO empty{};
  if (!SetFileInformationByHandle(opened.handle, FileEndOfFileInfo, &empty, sizeof empty)) {
    return {};
  }
  return {std::move(file), OpenStatus::Opened};
}

// A name of the old file's own in its folder, for the moment it still takes there.
std::wstring asideName(std::string_view name) {
  static std::atomic<unsigned> counter = 0;
  return widen(name) + L"~replaced~" + std::to_wstring(GetCurrentProcessId()) + L"~" +
         std::to_wstring(counter.fetch_add(1));
}

bool renameAside(HANDLE file, HANDLE folder, std::string_view name) {
  const std::wstring aside = asideName(name);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + aside.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<DWORD>(aside.size() * sizeof(wchar_t));
  std::copy(aside.begin(), aside.end(), rename->FileName);
  IO_STATUS_BLOCK io{};
  if (!NT_SUCCESS(NtSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()),
                                       kRenameInformation))) {
    return false;
  }
  FILE_DISPOSITION_INFO remove{TRUE};  // gone once the last handle to it closes
  return NT_SUCCESS(
      NtSetInformationFile(file, &io, &remove, sizeof remove, kDispositionInformation));
}

// The name goes at once, even while the file is still open elsewhere; false where the volume or
// the system has no such delete. The class lies beyond what the headers' enumeration holds.
bool deleteWithPosixSemantics(HANDLE file) {
  using SetInformation = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  static const auto setInformation = reinterpret_cast<SetInformation>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
  if (setInformation == nullptr) return false;
  IO_STATUS_BLOCK io{};
  ULONG flags = kDeleteWithPosixSemantics;
  return NT_SUCCESS(setInformation(file, &io, &flags, sizeof flags, kDispositionInformationEx));
}

// Takes the old name away: with a POSIX delete at once, where the volume has them; otherwise
// renamed aside first, since a plain delete leaves the name taken while any handle is open.
// Nothing is written through the old file; what is opened must plainly be a file of that name,
// so that a host's link passed through by Wine is not removed in its target's stead.
std::optional<ReplacedBy> takeNameAway(HANDLE folder, std::string_view name, OpenStatus& status) {
  const Opened opened =
      openBeneath(folder, widen(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                  FILE_NON_DIRECTORY_FILE);
  if (opened.status == kNameNotFound) return ReplacedBy::RemovingTheName;
  status = statusOf(opened);
  if (opened.handle == nullptr) return std::nullopt;
  std::optional<ReplacedBy> way;
  if (isPlainFileAt(opened.handle, pathBeneath(folder, name))) {
    if (deleteWithPosixSemantics(opened.handle)) {
      way = ReplacedBy::RemovingTheName;
    } else if (renameAside(opened.handle, folder, name)) {
      way = ReplacedBy::RenamingAside;
    }
  }
  CloseHandle(opened.handle);
  if (!way) status = OpenStatus::Refused;
  return way;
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

HANDLE openFolder(const std::filesystem::path& path, OpenStatus& status) {
  status = OpenStatus::Refused;
  if (openIsRefused()) {
    status = OpenStatus::OutOfHandles;
    return nullptr;
  }
  HANDLE folder = CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_TOO_MANY_OPEN_FILES) status = OpenStatus::OutOfHandles;
    return nullptr;
  }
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

// Windows places a file's clusters as they come; nothing to tell it beforehand.
void OutputFile::expectBytes(std::uint64_t /*bytes*/) const {}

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

FolderChain::Opened FolderChain::open(NativeHandle root, std::span<const std::string_view> folders,
                                      bool create) {
  if (root == -1) return {};
  const std::vector<std::string_view> chain = withoutCurrentFolder(folders);
  std::size_t shared = 0;
  while (shared < names_.size() && shared < chain.size() && names_[shared] == chain[shared]) {
    ++shared;
  }
  closeFrom(shared);
  for (std::size_t depth = shared; depth < chain.size(); ++depth) {
    const HANDLE parent = toHandle(depth == 0 ? root : handles_.back());
    const auto folder = openFolderBeneath(parent, chain[depth], create);
    if (folder.handle == nullptr) return {-1, statusOf(folder)};
    handles_.push_back(toNative(folder.handle));
    names_.emplace_back(chain[depth]);
  }
  return {chain.empty() ? root : handles_.back(), OpenStatus::Opened};
}

OutputTree::OutputTree(std::filesystem::path root, std::optional<FileIdentity> package)
    : root_(std::move(root)), package_(package) {}

OutputTree::~OutputTree() {
  if (root_handle_ != -1) CloseHandle(toHandle(root_handle_));
}

// The output folder is the user's own path: made with every missing folder above it, and opened
// following links like any path the user types.
OpenStatus OutputTree::createFolders(std::span<const std::string_view> folders) {
  if (root_handle_ == -1) {
    const std::filesystem::path where = root_.empty() ? std::filesystem::path(L".") : root_;
    OpenStatus status;
    HANDLE folder = openFolder(where, status);
    if (folder == nullptr && status == OpenStatus::Refused) {
      createFoldersAlong(where);
      folder = openFolder(where, status);
    }
    if (folder == nullptr) return status;
    root_handle_ = toNative(folder);
  }
  return made_.create(root_handle_, folders);
}

// A new file is made with FILE_CREATE, which no link can redirect. Only when something stands
// there already is it opened and checked, and then emptied or replaced.
CreatedFile FileCreator::createFile(std::span<const std::string_view> folders,
                                    std::string_view name) {
  if (namesTheFolderItself(name)) return {};  // the folder itself stands there
  const FolderChain::Opened opened = folders_.open(tree_.rootHandle(), folders, true);
  if (opened.status != OpenStatus::Opened) return {std::nullopt, opened.status};
  const HANDLE folder = toHandle(opened.handle);
  const Opened file =
      openBeneath(folder, widen(name), kFileAccess, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (file.status != kNameCollision) return createdFrom(file);
  return openExistingFile(folder, name, tree_.package());
}

Replacement replaceOutputFile(NativeHandle folder, std::string_view name) {
  OpenStatus status = OpenStatus::Refused;
  const std::optional<ReplacedBy> way = takeNameAway(toHandle(folder), name, status);
  if (!way) return {{std::nullopt, status}, ReplacedBy::RemovingTheName};
  const Opened file =
      openBeneath(toHandle(folder), widen(name), kFileAccess, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  return {createdFrom(file), *way};
}

}  // namespace zelk::platform
