// Staged files on Windows: the file reopened beneath its folder's handle with DELETE access, then
// renamed over its name (FileRenameInformation relative to the folder it goes in) or marked for
// deletion.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/nt_open_win32.h"
#include "platform/staged_file.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform::tree {
namespace {

constexpr auto kRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto kDispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);

// The staged file, which this run made, opened anew to be renamed or removed.
HANDLE openForDeleting(HANDLE folder, std::string_view name) {
  const NtOpened opened =
      openBeneath(folder, widen(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                  FILE_NON_DIRECTORY_FILE);
  return opened.handle;
}

// Nothing at the name, or plainly a file: what a rename may replace.
bool mayReplace(HANDLE folder, std::string_view name) {
  const NtOpened opened = openBeneath(folder, widen(name), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (opened.status == kNameNotFound) return true;
  if (opened.handle == nullptr) return false;
  const bool plain = isPlainFileAt(opened.handle, pathBeneath(folder, name));
  CloseHandle(opened.handle);
  return plain;
}

// The staged file renamed to `to` in `into`, over what stands there only with `replace`: the
// system's status, or the open's when the staged file could not be opened anew.
NTSTATUS renameStaged(HANDLE parent, std::string_view from, HANDLE into, std::string_view to,
                      bool replace) {
  const NtOpened opened =
      openBeneath(parent, widen(from), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                  FILE_NON_DIRECTORY_FILE);
  if (opened.handle == nullptr) return NT_SUCCESS(opened.status) ? kNameNotFound : opened.status;
  const HANDLE file = opened.handle;
  const std::wstring target = widen(to);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = into;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()),
                                               kRenameInformation);
  CloseHandle(file);
  return status;
}

}  // namespace

bool renameOver(NativeHandle folder, std::string_view from, NativeHandle into,
                std::string_view to) {
  if (!mayReplace(toHandle(into), to)) return false;
  return NT_SUCCESS(renameStaged(toHandle(folder), from, toHandle(into), to, true));
}

// Without leave to replace, the rename refuses any name that is taken, by a file, a folder or a
// link, with a collision.
RenamedNew renameNew(NativeHandle folder, std::string_view from, NativeHandle into,
                     std::string_view to) {
  const NTSTATUS status = renameStaged(toHandle(folder), from, toHandle(into), to, false);
  if (NT_SUCCESS(status)) return RenamedNew::Renamed;
  if (status == kTooManyOpenedFiles) return RenamedNew::OutOfHandles;
  return status == kNameCollision ? RenamedNew::Occupied : RenamedNew::Refused;
}

void removeStaged(NativeHandle folder, std::string_view name) {
  const HANDLE file = openForDeleting(toHandle(folder), name);
  if (file == nullptr) return;
  FILE_DISPOSITION_INFO remove{TRUE};
  IO_STATUS_BLOCK io{};
  NtSetInformationFile(file, &io, &remove, sizeof remove, kDispositionInformation);
  CloseHandle(file);
}

// A replacing rename keeps no attributes of the file it replaces on Windows either way.
void takePermissionsOf(NativeHandle /*file*/, NativeHandle /*into*/, std::string_view /*to*/) {}

}  // namespace zelk::platform::tree
