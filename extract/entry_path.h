// Where each entry is recreated: the names of its ancestors and its own name beneath the output
// folder, every name tested first so that no path can lead outside that folder.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "stfs/file_table.h"

namespace zelk {

// At most this many ancestors go into a path; it also cuts parent cycles.
inline constexpr int kMaxAncestors = 64;

// False for a name that could leave its folder or be cut short: one holding "..", a slash, a
// backslash or a zero byte, or one that begins with a drive letter and a colon; and, where the
// file system would not store it as written (Windows), any such name (platform/path_rules.h).
bool isSafeEntryName(std::string_view name);

// Joins with the platform's separator, never doubled (any separator already ending `left` counts),
// and none after an empty left part.
std::string joinPath(std::string_view left, std::string_view right);

// The folder that the entries' paths lie beneath, as the file system should open it: the output
// folder path less separators that end it, but never less than its root; a bare drive ("C:")
// becomes its root ("C:\"), since joining a name to it gives "C:\name".
std::string outputFolderRoot(std::string_view outputFolderPath);

enum class EntryPathStatus { Built, UnsafeName, IllFormedName };

// The entries whose names make up one entry's path, outermost ancestor first and the entry itself
// last, every name tested; and, when one fails, the name that failed (the chain is whole all the
// same, for a listing to show the path that was refused).
struct EntryNameChain {
  EntryPathStatus status = EntryPathStatus::Built;
  std::array<const FileEntry*, kMaxAncestors + 1> entries{};
  std::size_t length = 0;
  std::string_view badName;  // when not built: the stored name that failed
};

EntryNameChain entryNameChain(const FileEntry& entry, const EntriesByIndex& entriesByIndex);

// The output folder path and the names beneath it, joined as an entry output path.
std::string joinNames(std::string_view outputFolderPath, std::span<const std::string_view> names);

}  // namespace zelk
