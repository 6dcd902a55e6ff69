// The system's rules for path text: its separators, where a path's root ends, which names its
// file system stores as written, and which names a disk may take as one. Path text is UTF-8 here
// on every platform.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::platform {

// Path text is UTF-8 bytes on every platform, so conversion only validates; nothing is replaced.
std::optional<std::string> toPathText(std::string_view utf8);

// The file system's own path for path text: the same bytes on POSIX, UTF-16 on Windows (taken as
// UTF-8, never through the ANSI code page).
std::filesystem::path toFileSystemPath(std::string_view pathText);

// The separator put between two names: '/' on POSIX, '\' on Windows.
char pathSeparator();

// Every character the system takes as a separator: '/' on POSIX; '/' and '\' on Windows.
bool isPathSeparator(char c);

// The length of the path's root: its drive ("C:") or network-share ("\\server\share") prefix on
// Windows, and the separators that directly follow it. 0 for a relative path.
std::size_t rootLength(std::string_view path);

// False for a name the file system would not store as written, or would take as something other
// than a file of that name beneath its folder. Always true on POSIX, where every byte but '/' and
// the zero byte (which the caller refuses anyway) may stand in a name. On Windows: a device name
// with or without an extension, a colon (an alternate data stream), a trailing dot or space
// (dropped, so two names would reach one file), one of <>"|?* and a byte below 0x20.
bool keepsNameAsWritten(std::string_view name);

// True for the name that stands for the folder it is in, a single full stop, on every system: a
// place named so is its parent folder on the disk.
bool namesTheFolderItself(std::string_view name);

// Appends `name` (UTF-8) to `folded` with every character replaced by its simple case folding,
// so that two names a file system might take as one whatever their case come out equal: Windows
// folders, FAT and exFAT disks, case-folding ext4 folders and SMB shares. It errs towards folding
// too much (the dotless i folds with I and i), never too little. The same on every platform,
// since any of these file systems can be mounted anywhere. Bytes that are not well-formed UTF-8
// are copied unchanged.
void appendCaseFolded(std::string_view name, std::string& folded);

}  // namespace zelk::platform
