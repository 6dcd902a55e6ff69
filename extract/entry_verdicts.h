// What extraction makes of each entry from the package alone, by one set of rules for both who
// ask: the plan of an extraction, which stops at the first entry that fails, and a listing, which
// goes on to the end of the table.
//
// An entry's names are tested first (its own and its ancestors', as its path takes them), then a
// file's chain. An entry that repeats an earlier one in everything but its slot (a table whose
// chain loops repeats its blocks) takes that entry's place and verdict unchanged, so it is never
// judged again.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "extract/entry_path.h"
#include "extract/id_index.h"
#include "extract/places.h"
#include "stfs/chain_verdicts.h"
#include "stfs/file_table.h"

namespace zelk {

enum class EntryVerdict : std::uint8_t {
  Ok,
  UnsafeName,     // its own name or an ancestor's could leave the output folder
  IllFormedName,  // a name of its path is not well-formed UTF-8
  Damaged,        // a file whose chain cannot be read whole
  Looping,        // a file whose chain comes back to a block: written, the blocks repeating
};

// The verdicts under which extraction writes the entry.
constexpr bool isExtracted(EntryVerdict verdict) {
  return verdict == EntryVerdict::Ok || verdict == EntryVerdict::Looping;
}

struct JudgedEntry {
  EntryVerdict verdict = EntryVerdict::Ok;
  PlaceId place;  // none when a name fails
};

// The names of a place, outermost first; at most one per level a path can have.
struct PlaceNames {
  std::array<std::string_view, kMaxAncestors + 1> names;
  std::size_t length = 0;
  std::span<const std::string_view> all() const { return std::span(names).first(length); }
  std::span<const std::string_view> folders() const { return all().first(length - 1); }
};

// The names of `place` among `places`, whose entries are `entries`.
PlaceNames placeNames(const Places& places, std::span<const FileEntry> entries, PlaceId place);

// Finds a place by its parent and name, or adds it.
class PlaceIndex {
 public:
  PlaceIndex(Places& places, std::span<const FileEntry> entries)
      : places_(places), entries_(entries) {}

  PlaceId placeFor(PlaceId parent, Position namedBy);

 private:
  std::string_view nameOf(PlaceId place) const {
    return entries_[places_[place].namedBy.number()].name;
  }

  Places& places_;
  std::span<const FileEntry> entries_;
  IdIndex<PlaceId> index_;
};

// The entries asked about so far that no earlier entry repeats, found by their fields.
class RepeatIndex {
 public:
  explicit RepeatIndex(std::span<const FileEntry> entries) : entries_(entries) {}

  // The position of the first entry that `position` repeats, or `position` itself, now listed.
  Position firstOf(Position position);

 private:
  std::span<const FileEntry> entries_;
  IdIndex<Position> index_;
};

class EntryJudge {
 public:
  // Places are added to `places` as entries are judged; all of them must outlive the judge. The
  // first `strip` names of every path are tested and left out of its place.
  EntryJudge(std::span<const FileEntry> entries, const EntriesByIndex& entriesByIndex,
             const StfsPackage& package, Places& places, std::size_t strip = 0)
      : entries_(entries),
        entriesByIndex_(entriesByIndex),
        chains_(package),
        places_(places, entries),
        repeats_(entries),
        strip_(strip) {}

  // The first entry that the one at `position` repeats, or `position` itself. Asked once for
  // each position, in table order.
  Position firstOf(Position position) { return repeats_.firstOf(position); }

  struct Judgement {
    JudgedEntry judged;
    std::string_view badName;  // the stored name that failed, when a name did
  };

  // The verdict of an entry that repeats none before it. Its place, and its folders', are added
  // when its names pass, a damaged file's too (its folders are made all the same).
  Judgement judge(Position position);

 private:
  std::span<const FileEntry> entries_;
  const EntriesByIndex& entriesByIndex_;
  ChainVerdicts chains_;
  PlaceIndex places_;
  RepeatIndex repeats_;
  std::size_t strip_;
};

}  // namespace zelk
