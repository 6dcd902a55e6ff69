// The plan of an extraction: every entry's verdict worked out in table order before anything
// touches the disk, so that the files can then be written by several threads with exactly the
// outcome of writing them one by one. Its places (places.h) are worked out with them, and which
// of them a disk may take as one (disk_places.h).
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/disk_places.h"
#include "extract/entry_path.h"
#include "extract/entry_verdicts.h"
#include "extract/places.h"
#include "stfs/file_table.h"

namespace zelk {

enum class PlanStop { None, UnsafeName, IllFormedName, Damaged };

// Which entries of the list a plan takes, when not all of them: a choice of members
// (entry_choice.h) is planned from a list of its own.
struct PlanScope {
  // The first this many entries of the list are planned; those after them only name the folders
  // above planned entries.
  std::size_t planned = std::numeric_limits<std::size_t>::max();
  // Leading names of every path that are tested as every name is and then left out of its place.
  // Every planned entry's path has more names than this.
  std::size_t strip = 0;
};

class ExtractionPlan {
 public:
  ExtractionPlan(const EntryList& entryList, std::string_view outputFolderPath)
      : cycle(entryList.cycle()), entryList_(entryList), outputFolderPath_(outputFolderPath) {}

  const FileEntry& entryOf(const PlannedEntry& planned) const {
    return entryList_[planned.position.number()];
  }
  std::span<const FileEntry> entryList() const { return entryList_; }
  PlaceNames namesOf(PlaceId place) const;
  // The entry output path of a place, as "can't write" shows it.
  std::string pathOf(PlaceId place) const;

  // Where the table starts over, when its chain loops (stfs/file_table.h).
  std::optional<TableCycle> cycle;
  Places places;
  // In table order, up to the first entry that fails: the entry at position i is entries[i].
  std::vector<PlannedEntry> entries;
  PlanStop stop = PlanStop::None;
  std::string_view stopName;            // the name the failure line shows
  std::optional<PlannedEntry> damaged;  // a damaged file's folders are made all the same
  DiskPlaces onDisk;                    // which places a disk may take as one
  // Set when the order of writing could show: a disk may take two places as one (or one as the
  // output folder), or a file stands where another entry needs a folder. Such a package is
  // written strictly in table order; the places stay apart, and the disk decides what each write
  // meets.
  bool tableOrderOnly = false;

 private:
  std::span<const FileEntry> entryList_;
  std::string_view outputFolderPath_;
};

// Judges each entry of the scope (entry_verdicts.h) in table order, stopping at the first that
// extraction would not write.
// After the first cycle of a table that loops, each entry takes the place of the one a cycle
// before it.
ExtractionPlan planExtraction(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                              const StfsPackage& package, std::string_view outputFolderPath,
                              const PlanScope& scope = {});

}  // namespace zelk
