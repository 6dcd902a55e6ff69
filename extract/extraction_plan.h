// The plan of an extraction: every entry's verdict worked out in table order before anything
// touches the disk, so that the files can then be written by several threads with exactly the
// outcome of writing them one by one.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stfs/file_table.h"

namespace zelk {

// One place beneath the output folder, shared by every entry that lands there.
struct PlannedPath {
  std::string text;                     // the entry output path, as "can't write" shows it
  std::vector<std::string_view> names;  // beneath the output folder, outermost first
};

struct PlannedEntry {
  const FileEntry* entry = nullptr;
  std::uint32_t path = 0;  // into ExtractionPlan::paths
};

enum class PlanStop { None, UnsafeName, IllFormedName, Damaged };

struct ExtractionPlan {
  std::deque<PlannedPath> paths;      // a deque: entries and lookups refer to its elements
  std::vector<PlannedEntry> entries;  // in table order, up to the first entry that fails
  PlanStop stop = PlanStop::None;
  std::string_view stopName;            // the name the failure line shows
  std::optional<PlannedEntry> damaged;  // a damaged file's folders are made all the same
  // Set when the order of writing could show: a file where another entry needs a folder, or a
  // name of one full stop, which makes two paths one folder. Such a package is written strictly
  // in table order.
  bool tableOrderOnly = false;
};

// Tests each entry's names, builds its path and checks a file's whole chain, in table order,
// stopping at the first entry that fails. Entries with the same name and parent share one path,
// worked out once, so that a table listing the same entries a million times costs little.
ExtractionPlan planExtraction(std::span<const FileEntry> entries,
                              const EntriesByIndex& entriesByIndex, const StfsPackage& package,
                              std::string_view outputFolderPath);

}  // namespace zelk
