/*
 * Opens names beneath a folder handle and checks afterwards what the handle reached. openBeneath
 * yields a handle or a status, which statusOf and openedFrom put in the output tree's terms. The
 * checks compare final paths, and pathBeneath builds the expected one from the folder's own final
 * path, so both sides have the same normalized form. A handle that fails a check stays open for
 * the caller to close.
 */
#include "platform/nt_open_win32.h"

#include "platform/wide_text_win32.h"

namespace zelk::platform {
namespace {

// The status NtCreateFile gives for an injected Win32 error.
NTSTATUS ntStatusOf(int error) {
  switch (error) {
    case ERROR_TOO_MANY_OPEN_FILES:
      // Has to be the constant statusOf compares with, or an injected shortage of handles would
      // come out as Refused.
      return kTooManyOpenedFiles;
    case ERROR_ACCESS_DENIED:
      return static_cast<NTSTATUS>(0xC0000022L);
    case ERROR_DISK_FULL:
      return static_cast<NTSTATUS>(0xC000007FL);
    case ERROR_IO_DEVICE:
      return static_cast<NTSTATUS>(0xC0000185L);
    case ERROR_FILE_NOT_FOUND:
      return kNameNotFound;
    case ERROR_FILE_EXISTS:
      return kNameCollision;
    default:
      return static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
  }
}

// Where the system says the handle's file or folder is; empty when it cannot say.
std::wstring finalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (length == 0) return {};
    // Success leaves the terminator out of the count, so it is below the size. A path of 300
    // characters first gives 301 for the buffer of 260; the next round then returns 300.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the size needed, terminator included
  }
}

bool isReparsePoint(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // Attributes that cannot be read count as a reparse point, so the entry is turned down.
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  // An empty path means the system could not say, so two empty ones must not match.
  return !a.empty() && a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

OpenStatus statusOf(const NtOpened& opened) {
  if (opened.handle != nullptr) return OpenStatus::Opened;
  return opened.status == kTooManyOpenedFiles ? OpenStatus::OutOfHandles : OpenStatus::Refused;
}

tree::Opened openedFrom(const NtOpened& opened) {
  if (opened.handle == nullptr) return {tree::kNoHandle, statusOf(opened)};
  return {toNative(opened.handle), OpenStatus::Opened};
}

NtOpened openBeneath(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                     ULONG options) {
  // A fault without an error, such as a short count, changes nothing here: the open is still made.
  if (const std::optional<Fault> fault = injectedFault(IoCall::OpenOutput);
      fault && fault->error != 0) {
    return {nullptr, ntStatusOf(fault->error), false};
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());  // only read
  // Counted in bytes, without the terminator: five UTF-16 units give 10.
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  NtOpened opened;
  // Synchronous I/O needs SYNCHRONIZE in `access`; without it NtCreateFile refuses the call.
  opened.status = NtCreateFile(
      &opened.handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
      disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(opened.status)) opened.handle = nullptr;
  opened.created = NT_SUCCESS(opened.status) && io.Information == FILE_CREATED;
  return opened;
}

bool isPlainEntryAt(HANDLE handle, const std::wstring& expected) {
  return !isReparsePoint(handle) && samePath(finalPath(handle), expected);
}

std::wstring pathBeneath(HANDLE folder, std::string_view name) {
  std::wstring path = finalPath(folder);
  if (path.empty()) return path;
  // A volume's root already ends in a backslash; a second one would make samePath fail on length.
  if (path.back() != L'\\') path.push_back(L'\\');
  return path + widen(name);
}

bool isPlainFileAt(HANDLE handle, const std::wstring& expected) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         samePath(finalPath(handle), expected);
}

}  // namespace zelk::platform
