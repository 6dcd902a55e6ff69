// The plan of an extraction: every entry's verdict worked out in table order before anything
// touches the disk, so that the files can then be written by several threads with exactly the
// outcome of writing them one by one.
//
// Places beneath the output folder form a tree of their own: each is a name inside its parent
// place, and entries that land at one place share it. It costs a few bytes per place, so that a
// table of a hundred thousand files or of four million repeated slots stays small beside the
// package.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/entry_path.h"
#include "stfs/file_table.h"

namespace zelk {

inline constexpr std::uint32_t kOutputFolderPlace = 0xFFFFFFFF;

struct Place {
  std::uint32_t parent = kOutputFolderPlace;  // a place, or the output folder itself
  std::uint32_t namedBy = 0;                  // the position in the entry list of its name
};

struct PlannedEntry {
  std::uint32_t position = 0;  // in the entry list
  std::uint32_t place = 0;
};

enum class PlanStop { None, UnsafeName, IllFormedName, Damaged };

// The names of a place, outermost first; at most one per level a path can have.
struct PlaceNames {
  std::array<std::string_view, kMaxAncestors + 1> names;
  std::size_t length = 0;
  std::span<const std::string_view> all() const { return std::span(names).first(length); }
  std::span<const std::string_view> folders() const { return all().first(length - 1); }
};

class ExtractionPlan {
 public:
  ExtractionPlan(std::span<const FileEntry> entryList, std::string_view outputFolderPath)
      : entryList_(entryList), outputFolderPath_(outputFolderPath) {}

  const FileEntry& entryOf(const PlannedEntry& planned) const {
    return entryList_[planned.position];
  }
  std::span<const FileEntry> entryList() const { return entryList_; }
  PlaceNames namesOf(std::uint32_t place) const;
  // The entry output path of a place, as "can't write" shows it.
  std::string pathOf(std::uint32_t place) const;

  std::vector<Place> places;
  std::vector<PlannedEntry> entries;  // in table order, up to the first entry that fails
  PlanStop stop = PlanStop::None;
  std::string_view stopName;            // the name the failure line shows
  std::optional<PlannedEntry> damaged;  // a damaged file's folders are made all the same
  // Set when the order of writing could show: a file where another entry needs a folder, a name
  // of one full stop, which makes two places one folder, or two names in one folder equal but for
  // case, which a file system that ignores case takes as one. Such a package is written strictly
  // in table order; the places stay apart, and the disk decides what each write meets.
  bool tableOrderOnly = false;

 private:
  std::span<const FileEntry> entryList_;
  std::string_view outputFolderPath_;
};

// Tests each entry's names and checks a file's whole chain, in table order, stopping at the first
// entry that fails. An entry that repeats an earlier one in everything but its slot (a table whose
// chain loops repeats its blocks) takes that entry's place and verdict unchanged.
ExtractionPlan planExtraction(std::span<const FileEntry> entries,
                              const EntriesByIndex& entriesByIndex, const StfsPackage& package,
                              std::string_view outputFolderPath);

}  // namespace zelk
