/*
 * Judges file table entries and gives each path a place, a node made of its parent and the
 * position of an entry that names it. EntryJudge tests an entry's names, walks them through
 * PlaceIndex to find or add one place per name, and only then checks a file's chain. RepeatIndex
 * is asked beforehand, so an entry equal to an earlier one can reuse that result.
 */
#include "extract/entry_verdicts.h"

#include <algorithm>
#include <functional>

namespace zelk {
namespace {

std::uint64_t placeHash(PlaceId parent, std::string_view name) {
  return mixHash(std::hash<std::string_view>()(name), parent.number());
}

bool sameSlot(const FileEntry& a, const FileEntry& b) {
  return a.name == b.name && a.isDirectory == b.isDirectory && a.contiguous == b.contiguous &&
         a.blockCount == b.blockCount && a.startBlock == b.startBlock &&
         a.parentIndex == b.parentIndex && a.size == b.size;
}

// The fields sameSlot compares: the stamps play no part in where an entry goes or what it holds.
std::uint64_t slotHash(const FileEntry& entry) {
  std::uint64_t hash = std::hash<std::string_view>()(entry.name);
  hash = mixHash(hash, std::uint64_t{entry.startBlock} << 32 | entry.blockCount);
  // The cast turns a parentIndex of -1 into 0xFFFF; widened with its sign, it would set all the
  // upper bits and wipe out the size.
  hash = mixHash(hash,
                 std::uint64_t{entry.size} << 32 | static_cast<std::uint16_t>(entry.parentIndex));
  return mixHash(
      hash, std::uint64_t{entry.isDirectory ? 2u : 0u} | std::uint64_t{entry.contiguous ? 1u : 0u});
}

// Every status but UnsafeName becomes IllFormedName, so the caller must rule out Built first, as
// judge does.
EntryVerdict verdictOf(EntryPathStatus status) {
  return status == EntryPathStatus::UnsafeName ? EntryVerdict::UnsafeName
                                               : EntryVerdict::IllFormedName;
}

EntryVerdict verdictOf(ChainVerdict chain) {
  switch (chain) {
    case ChainVerdict::Whole:
      return EntryVerdict::Ok;
    case ChainVerdict::Looping:
      return EntryVerdict::Looping;
    case ChainVerdict::Unreadable:
      break;
  }
  return EntryVerdict::Damaged;
}

}  // namespace

PlaceNames placeNames(const Places& places, std::span<const FileEntry> entries, PlaceId place) {
  PlaceNames names;
  // Climbs from the place towards the output folder, so names arrive innermost first and are
  // reversed below. The output folder itself gives length 0.
  for (; place != kOutputFolder; place = places[place].parent) {
    names.names[names.length++] = entries[places[place].namedBy.number()].name;
  }
  std::reverse(names.names.begin(),
               names.names.begin() + static_cast<std::ptrdiff_t>(names.length));
  return names;
}

PlaceId PlaceIndex::placeFor(PlaceId parent, Position namedBy) {
  const std::string_view name = entries_[namedBy.number()].name;
  // The id a new place would get. If findOrAdd returns it, the place must be added at once, since
  // later lookups read places_ at that id.
  const PlaceId next(places_.size());
  const PlaceId found = index_.findOrAdd(
      next, placeHash(parent, name),
      [&](PlaceId held) { return places_[held].parent == parent && nameOf(held) == name; },
      [&](PlaceId held) { return placeHash(places_[held].parent, nameOf(held)); });
  if (found == next) places_.add({parent, namedBy});
  return found;
}

// An entry equal to one listed in everything but its slot has its place and its verdict
// already, wherever it lies in the table.
Position RepeatIndex::firstOf(Position position) {
  const FileEntry& entry = entries_[position.number()];
  return index_.findOrAdd(
      position, slotHash(entry),
      [&](Position held) { return sameSlot(entries_[held.number()], entry); },
      [&](Position held) { return slotHash(entries_[held.number()]); });
}

EntryJudge::Judgement EntryJudge::judge(Position position) {
  const FileEntry& entry = entries_[position.number()];
  const EntryNameChain chain = entryNameChain(entry, entriesByIndex_);
  if (chain.status != EntryPathStatus::Built) {
    return {{verdictOf(chain.status), PlaceId::none()}, chain.badName};
  }
  PlaceId place = kOutputFolder;
  // With strip_ 1, the path d/e/f gets the place e/f; a path of no more than strip_ names stays at
  // the output folder.
  for (std::size_t i = strip_; i < chain.length; ++i) {
    place = places_.placeFor(
        place, Position(static_cast<std::size_t>(chain.entries[i] - entries_.data())));
  }
  if (entry.isDirectory) return {{EntryVerdict::Ok, place}, {}};
  const EntryVerdict verdict =
      verdictOf(chains_.verdict(entry.startBlock, entry.blockCount, entry.contiguous));
  // A looping file is still extracted, so only a damaged one reports its name.
  return {{verdict, place}, verdict == EntryVerdict::Damaged ? entry.name : std::string_view()};
}

}  // namespace zelk
