// The output tree's calls on Windows, over the names opened beneath folder handles of
// nt_open_win32.h.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/file_identity_win32.h"
#include "platform/injected_faults.h"
#include "platform/nt_open_win32.h"
#include "platform/output_tree.h"
#include "platform/output_tree_calls.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {
namespace {

constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kFileAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Classes and flags of NtSetInformationFile that not every header names.
constexpr auto kRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto kDispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);
constexpr ULONG kDispositionInformationEx = 64;
constexpr ULONG kDeleteWithPosixSemantics =
    0x1 | 0x2;  // FILE_DISPOSITION_DELETE | _POSIX_SEMANTICS
// WriteFile counts in 32 bits; a gigabyte a call keeps well inside that.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

std::uint32_t linkCount(HANDLE handle) {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) return 0;
  return standard.NumberOfLinks;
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

// With a POSIX delete the name goes at once, where the volume has them; otherwise it is renamed
// aside first, since a plain delete leaves the name taken while any handle is open.
std::optional<ReplacedBy> deleteOrRenameAside(HANDLE file, HANDLE folder, std::string_view name) {
  if (refusedHere(IoCall::RemoveName)) return std::nullopt;
  if (deleteWithPosixSemantics(file)) return ReplacedBy::RemovingTheName;
  if (renameAside(file, folder, name)) return ReplacedBy::RenamingAside;
  return std::nullopt;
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

HANDLE openRootFolder(const std::filesystem::path& path, OpenStatus& status) {
  status = OpenStatus::Refused;
  HANDLE folder = refusedHere(IoCall::OpenOutput)
                      ? INVALID_HANDLE_VALUE
                      : CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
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

// Windows places a file's clusters as they come; nothing to tell it beforehand.
void OutputFile::expectBytes(std::uint64_t /*bytes*/) const {}

bool OutputFile::writeAll(std::span<const ConstBytes> pieces) {
  for (const ConstBytes& piece : pieces) {
    std::size_t done = 0;
    while (done < piece.size()) {
      std::uint64_t ask = std::min(piece.size() - done, kLargestWrite);
      if (const std::optional<Fault> fault = injectedFault(IoCall::Write)) {
        if (fault->error != 0) return false;
        ask = fault->limit(ask);
      }
      DWORD written = 0;
      // A write that takes nothing would take nothing again.
      if (!WriteFile(toHandle(handle_), piece.data() + done, static_cast<DWORD>(ask), &written,
                     nullptr) ||
          written == 0) {
        return false;
      }
      done += written;
      written_ += written;
    }
  }
  return true;
}

// WriteFile at the offset an OVERLAPPED gives, which a handle opened for synchronous writes
// honours, each call at its own offset whatever other threads write meanwhile.
bool OutputFile::writeAt(std::uint64_t offset, ConstBytes bytes) const {
  while (!bytes.empty()) {
    std::uint64_t ask = std::min(bytes.size(), kLargestWrite);
    if (const std::optional<Fault> fault = injectedFault(IoCall::Write)) {
      if (fault->error != 0) return false;
      ask = fault->limit(ask);
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(toHandle(handle_), bytes.data(), static_cast<DWORD>(ask), &written, &at) ||
        written == 0) {
      return false;
    }
    offset += written;
    bytes = bytes.subspan(written);
  }
  return true;
}

namespace tree {

void closeHandle(NativeHandle handle) { CloseHandle(toHandle(handle)); }

// The handle is gone whatever CloseHandle answers, so a fault due here stands in for its answer
// only.
bool closeOutputFile(NativeHandle file) {
  const bool closed = CloseHandle(toHandle(file)) != FALSE;
  return !refusedHere(IoCall::CloseOutput) && closed;
}

// With the right to write its attributes, which the chain's folders never need, and for backup
// as a folder handle that sets times must be opened.
Opened openFolderForTime(NativeHandle parent, std::string_view name) {
  const HANDLE folder = toHandle(parent);
  const NtOpened opened = openBeneath(folder, widen(name), kFolderAccess | FILE_WRITE_ATTRIBUTES,
                                      FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT);
  if (opened.handle == nullptr) return openedFrom(opened);
  if (!isPlainEntryAt(opened.handle, pathBeneath(folder, name))) {
    CloseHandle(opened.handle);
    return {};
  }
  return openedFrom(opened);
}

bool cutFile(NativeHandle file, std::uint64_t length) {
  if (refusedHere(IoCall::CutBack)) return false;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return SetFileInformationByHandle(toHandle(file), FileEndOfFileInfo, &end, sizeof end);
}

// Anything that refuses the output folder, but running out of handles, is worth making it for:
// an existing file there refuses the making too.
RootOpened openOutputFolder(const std::filesystem::path& path) {
  OpenStatus status;
  const HANDLE folder = openRootFolder(path, status);
  if (folder == nullptr) return {{kNoHandle, status}, status == OpenStatus::Refused};
  return {{toNative(folder), OpenStatus::Opened}, false};
}

void makeOutputFolder(const std::filesystem::path& path) {
  if (refusedHere(IoCall::MakeFolder)) return;
  createFoldersAlong(path);
}

// What was opened must plainly be the folder of that name in `parent`, unless this very call
// created it.
Opened openFolder(NativeHandle parent, std::string_view name, bool create) {
  const HANDLE folder = toHandle(parent);
  const NtOpened opened = openBeneath(folder, widen(name), kFolderAccess,
                                      create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE);
  if (opened.handle == nullptr) return openedFrom(opened);
  if (!opened.created && !isPlainEntryAt(opened.handle, pathBeneath(folder, name))) {
    CloseHandle(opened.handle);
    return {};
  }
  return openedFrom(opened);
}

// FILE_CREATE, which no link can redirect.
Created createFile(NativeHandle folder, std::string_view name) {
  const NtOpened file =
      openBeneath(toHandle(folder), widen(name), kFileAccess, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  return {openedFrom(file), file.status == kNameCollision};
}

Opened openExisting(NativeHandle folder, std::string_view name) {
  return openedFrom(
      openBeneath(toHandle(folder), widen(name), kFileAccess, FILE_OPEN, FILE_NON_DIRECTORY_FILE));
}

// A plain file is the very entry of that name; its links are known only then.
std::optional<FileFacts> factsOf(NativeHandle file, NativeHandle folder, std::string_view name) {
  if (refusedHere(IoCall::StatOutput)) return std::nullopt;
  const HANDLE handle = toHandle(file);
  FileFacts facts;
  facts.plainFile = isPlainFileAt(handle, pathBeneath(toHandle(folder), name));
  if (!facts.plainFile) return facts;
  facts.links = linkCount(handle);
  if (facts.links == 0) return std::nullopt;
  facts.identity = identityOf(handle);
  return facts;
}

bool emptyFile(NativeHandle file) {
  if (refusedHere(IoCall::EmptyFile)) return false;
  FILE_END_OF_FILE_INFO empty{};
  return SetFileInformationByHandle(toHandle(file), FileEndOfFileInfo, &empty, sizeof empty);
}

// Nothing is written through the old file; what is opened must plainly be a file of that name,
// so that a host's link passed through by Wine is not removed in its target's stead.
NameTaken takeNameAway(NativeHandle folder, std::string_view name) {
  const HANDLE parent = toHandle(folder);
  const NtOpened opened =
      openBeneath(parent, widen(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                  FILE_NON_DIRECTORY_FILE);
  if (opened.status == kNameNotFound) return {ReplacedBy::RemovingTheName, OpenStatus::Opened};
  if (opened.handle == nullptr) return {std::nullopt, statusOf(opened)};
  std::optional<ReplacedBy> way;
  if (isPlainFileAt(opened.handle, pathBeneath(parent, name))) {
    way = deleteOrRenameAside(opened.handle, parent, name);
  }
  CloseHandle(opened.handle);
  return {way, OpenStatus::Refused};
}

}  // namespace tree
}  // namespace zelk::platform
