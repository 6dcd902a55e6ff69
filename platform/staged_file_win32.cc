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

}  // namespace

bool renameOver(NativeHandle folder, std::string_view from, NativeHandle into,
                std::string_view to) {
  const HANDLE parent = toHandle(folder);
  const HANDLE target_folder = toHandle(into);
  if (!mayReplace(target_folder, to)) return false;
  const HANDLE file = openForDeleting(parent, from);
  if (file == nullptr) return false;
  const std::wstring target = widen(to);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = target_folder;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  IO_STATUS_BLOCK io{};
  const bool renamed = NT_SUCCESS(NtSetInformationFile(
      file, &io, rename, static_cast<ULONG>(buffer.size()), kRenameInformation));
  CloseHandle(file);
  return renamed;
}

void removeStaged(NativeHandle folder, std::string_view name) {
  const HANDLE file = openForDeleting(toHandle(folder), name);
  if (file == nullptr) return;
  FILE_DISPOSITION_INFO remove{TRUE};
  IO_STATUS_BLOCK io{};
  NtSetInformationFile(file, &io, &remove, sizeof remove, kDispositionInformation);
  CloseHandle(file);
}

}  // namespace zelk::platform::tree
