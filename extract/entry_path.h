// Where each entry is recreated: the names of its ancestors and its own name beneath the output
// folder, every name tested first so that no path can lead outside that folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stfs/file_table.h"

namespace zelk {

// At most this many ancestors go into a path; it also cuts parent cycles.
inline constexpr int kMaxAncestors = 64;

// False for a name that could leave its folder or be cut short: one holding "..", a slash, a
// backslash or a zero byte, or one that begins with a drive letter and a colon.
bool isSafeEntryName(std::string_view name);

// Joins with one separator, never doubled, and none after an empty left part.
std::string joinPath(std::string_view left, std::string_view right);

enum class EntryPathStatus { Built, UnsafeName, IllFormedName };

struct EntryPathResult {
  EntryPathStatus status = EntryPathStatus::Built;
  std::string path;          // when built: the output folder path and the names, joined
  // When built: the names beneath the output folder, outermost first, the entry's own last. They
  // point into the entry list.
  std::vector<std::string_view> names;
  std::string_view badName;  // otherwise: the stored name that failed, owned by the entry list
};

EntryPathResult buildEntryPath(const FileEntry& entry, const EntriesByIndex& entriesByIndex,
                               std::string_view outputFolderPath);

}  // namespace zelk
