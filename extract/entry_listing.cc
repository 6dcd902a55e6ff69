#include "extract/entry_listing.h"

namespace zelk {

EntryListing::EntryListing(std::span<const FileEntry> entries, const EntriesByIndex& entriesByIndex,
                           const StfsPackage& package)
    : entries_(entries),
      entriesByIndex_(entriesByIndex),
      judge_(entries, entriesByIndex, package, places_) {
  judged_.reserve(entries.size());
}

ListedEntry EntryListing::next() {
  const Position position(next_++);
  const Position first = judge_.firstOf(position);
  const JudgedEntry judged =
      first == position ? judge_.judge(position).judged : judged_[first.number()];
  judged_.push_back(judged);
  ListedEntry listed;
  listed.entry = &entries_[position.number()];
  listed.verdict = judged.verdict;
  listed.place = judged.place;
  if (!judged.place.isNone()) return listed;
  // A name failed, so the entry has no place: its names are those its path was refused with. An
  // entry repeating another has the same names as well as the same parent.
  const EntryNameChain chain = entryNameChain(*listed.entry, entriesByIndex_);
  for (std::size_t i = 0; i < chain.length; ++i) {
    listed.refusedNames.names[i] = chain.entries[i]->name;
  }
  listed.refusedNames.length = chain.length;
  return listed;
}

PlaceNames EntryListing::namesOf(const ListedEntry& listed) const {
  return listed.place.isNone() ? listed.refusedNames : placeNames(places_, entries_, listed.place);
}

}  // namespace zelk
