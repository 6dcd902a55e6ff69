// Every entry of a package with what extraction makes of it and the path it would have, in table
// order, for a listing: the plan's rules (entry_verdicts.h), going on past the entries that fail.
// Entries come one at a time, so that a listing of millions is printed as it is worked out.
#pragma once

#include <span>
#include <vector>

#include "extract/entry_verdicts.h"

namespace zelk {

struct ListedEntry {
  const FileEntry* entry = nullptr;
  EntryVerdict verdict = EntryVerdict::Ok;
  // Where extraction writes it (EntryListing::places()); none when a name fails.
  PlaceId place;
  // Then, the stored names of the path that was refused, outermost first. They live as long as
  // the entry list.
  PlaceNames refusedNames;
};

class EntryListing {
 public:
  // `entries`, `entriesByIndex` and `package` must outlive the listing.
  EntryListing(std::span<const FileEntry> entries, const EntriesByIndex& entriesByIndex,
               const StfsPackage& package);

  bool done() const { return next_ == entries_.size(); }
  // The places of the entries listed so far: a place's names are its own and its parents'.
  const Places& places() const { return places_; }
  std::span<const FileEntry> entries() const { return entries_; }
  // The stored names of the path of a listed entry, outermost first.
  PlaceNames namesOf(const ListedEntry& listed) const;
  // The next entry in table order; not once done.
  ListedEntry next();

 private:
  std::span<const FileEntry> entries_;
  const EntriesByIndex& entriesByIndex_;
  Places places_;
  EntryJudge judge_;
  std::vector<JudgedEntry> judged_;  // by position, for the entries that repeat them
  std::size_t next_ = 0;
};

}  // namespace zelk
