// Windows has no openat and no O_NOFOLLOW. Each name is opened with NtCreateFile relative to the
// handle of the folder above (RootDirectory), with FILE_OPEN_REPARSE_POINT so that a symbolic
// link, junction or mount point is opened as itself and never followed; anything whose attributes
// then carry FILE_ATTRIBUTE_REPARSE_POINT is refused. The system may still reach some other object
// than the name says: Wine passes through the host's symbolic links, and an 8.3 short name opens
// the long-named entry it abbreviates. So what was opened must also be, by the system's own account
// (its final path), exactly the folder above plus that name; only a file or folder this very call
// created is known to be that already. Several threads may open names beneath one folder handle.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>
#include <string_view>

#include "platform/output_tree_calls.h"
#include "platform/seam_win32.h"

namespace zelk::platform {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kTooManyOpenedFiles = static_cast<NTSTATUS>(0xC000011FL);

inline HANDLE toHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline NativeHandle toNative(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

struct NtOpened {
  HANDLE handle = nullptr;
  NTSTATUS status = 0;
  bool created = false;  // by this very call
};

// Out of handles is the process's own limit, which handing handles back can lift; anything else,
// the whole system's lack among it, is a refusal like any other.
OpenStatus statusOf(const NtOpened& opened);
tree::Opened openedFrom(const NtOpened& opened);

// `name` opened beneath `folder` with NtCreateFile, never following a reparse point.
NtOpened openBeneath(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                     ULONG options);

// True when the handle is the very entry `expected` names and no reparse point.
bool isPlainEntryAt(HANDLE handle, const std::wstring& expected);

// Where the entry `name` in the folder `folder` is, by the system's own account of the folder.
std::wstring pathBeneath(HANDLE folder, std::string_view name);

// A file on a disk, not a folder, not a reparse point, and the very entry of that name.
bool isPlainFileAt(HANDLE handle, const std::wstring& expected);

}  // namespace zelk::platform
