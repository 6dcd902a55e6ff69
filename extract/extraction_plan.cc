#include "extract/extraction_plan.h"

#include <algorithm>
#include <functional>

#include "extract/id_index.h"
#include "stfs/chain_verdicts.h"

namespace zelk {
namespace {

// Finds a place by its parent and name, or adds it.
class PlaceIndex {
 public:
  PlaceIndex(Places& places, std::span<const FileEntry> entries)
      : places_(places), entries_(entries) {}

  PlaceId placeFor(PlaceId parent, Position namedBy) {
    const std::string_view name = entries_[namedBy.number()].name;
    const PlaceId next(places_.size());
    const PlaceId found = index_.findOrAdd(
        next, hashOf(parent, name),
        [&](PlaceId held) { return places_[held].parent == parent && nameOf(held) == name; },
        [&](PlaceId held) { return hashOf(places_[held].parent, nameOf(held)); });
    if (found == next) places_.add({parent, namedBy});
    return found;
  }

 private:
  std::string_view nameOf(PlaceId place) const {
    return entries_[places_[place].namedBy.number()].name;
  }

  static std::uint64_t hashOf(PlaceId parent, std::string_view name) {
    return mixHash(std::hash<std::string_view>()(name), parent.number());
  }

  Places& places_;
  std::span<const FileEntry> entries_;
  IdIndex<PlaceId> index_;
};

bool sameSlot(const FileEntry& a, const FileEntry& b) {
  return a.name == b.name && a.isDirectory == b.isDirectory && a.contiguous == b.contiguous &&
         a.blockCount == b.blockCount && a.startBlock == b.startBlock &&
         a.parentIndex == b.parentIndex && a.size == b.size;
}

// The entries planned so far that no earlier entry repeats, found by their fields: an entry equal
// to one of them in everything but its slot has its place and its verdict already, wherever it
// lies in the table.
class RepeatIndex {
 public:
  explicit RepeatIndex(std::span<const FileEntry> entries) : entries_(entries) {}

  // The position of the first entry that `position` repeats, or `position` itself, now listed.
  Position firstOf(Position position) {
    const FileEntry& entry = entries_[position.number()];
    return index_.findOrAdd(
        position, hashOf(entry),
        [&](Position held) { return sameSlot(entries_[held.number()], entry); },
        [&](Position held) { return hashOf(entries_[held.number()]); });
  }

 private:
  static std::uint64_t hashOf(const FileEntry& entry) {
    std::uint64_t hash = std::hash<std::string_view>()(entry.name);
    hash = mixHash(hash, std::uint64_t{entry.startBlock} << 32 | entry.blockCount);
    hash = mixHash(hash,
                   std::uint64_t{entry.size} << 32 | static_cast<std::uint16_t>(entry.parentIndex));
    return mixHash(hash, std::uint64_t{entry.isDirectory ? 2u : 0u} |
                             std::uint64_t{entry.contiguous ? 1u : 0u});
  }

  std::span<const FileEntry> entries_;
  IdIndex<Position> index_;
};

class Planner {
 public:
  Planner(std::span<const FileEntry> entries, const EntriesByIndex& entriesByIndex,
          const StfsPackage& package, ExtractionPlan& plan)
      : entries_(entries),
        entriesByIndex_(entriesByIndex),
        verdicts_(package),
        plan_(plan),
        index_(plan.places, entries),
        repeats_(entries) {}

  // False when the entry ends the plan.
  bool add(Position position) {
    // After the first cycle of a table that loops, each entry repeats the one a cycle before.
    if (const auto& cycle = plan_.cycle;
        cycle && position.number() >= cycle->start + cycle->length) {
      plan_.entries.push_back({position, plan_.entries[position.number() - cycle->length].place});
      return true;
    }
    const Position first = repeats_.firstOf(position);
    if (first != position) {
      plan_.entries.push_back({position, plan_.entries[first.number()].place});
      return true;
    }
    const FileEntry& entry = entries_[position.number()];
    const std::optional<PlaceId> place = placeOf(entry);
    if (place && (entry.isDirectory ||
                  verdicts_.readable(entry.startBlock, entry.blockCount, entry.contiguous))) {
      plan_.entries.push_back({position, *place});
      return true;
    }
    if (place) {
      plan_.stop = PlanStop::Damaged;
      plan_.stopName = entry.name;
      plan_.damaged = PlannedEntry{position, *place};
    }
    return false;
  }

 private:
  std::optional<PlaceId> placeOf(const FileEntry& entry) {
    const EntryNameChain chain = entryNameChain(entry, entriesByIndex_);
    if (chain.status != EntryPathStatus::Built) {
      plan_.stop = chain.status == EntryPathStatus::UnsafeName ? PlanStop::UnsafeName
                                                               : PlanStop::IllFormedName;
      plan_.stopName = chain.badName;
      return std::nullopt;
    }
    PlaceId place = kOutputFolder;
    for (std::size_t i = 0; i < chain.length; ++i) {
      place = index_.placeFor(
          place, Position(static_cast<std::size_t>(chain.entries[i] - entries_.data())));
    }
    return place;
  }

  std::span<const FileEntry> entries_;
  const EntriesByIndex& entriesByIndex_;
  ChainVerdicts verdicts_;
  ExtractionPlan& plan_;
  PlaceIndex index_;
  RepeatIndex repeats_;
};

// Writing files in parallel, after every folder, gives the table-order result unless a disk may
// take two places as one, or a file stands where a folder is wanted (which of the two wins
// depends on the order). Where a disk takes no two places as one, its places are the plan's, so
// the second test is made on the plan's own.
bool orderCouldShow(const ExtractionPlan& plan) {
  if (plan.onDisk.anyShared()) return true;
  constexpr std::uint8_t kFile = 1;
  constexpr std::uint8_t kFolder = 2;
  IdVector<PlaceId, std::uint8_t> use(plan.places.size(), 0);
  for (const PlannedEntry& planned : plan.entries) {
    use[planned.place] |= plan.entryOf(planned).isDirectory ? kFolder : kFile;
  }
  for (const Place& place : plan.places) {
    if (place.parent != kOutputFolder) use[place.parent] |= kFolder;
  }
  return std::any_of(use.begin(), use.end(),
                     [](std::uint8_t flags) { return flags == (kFile | kFolder); });
}

}  // namespace

PlaceNames ExtractionPlan::namesOf(PlaceId place) const {
  PlaceNames names;
  for (; place != kOutputFolder; place = places[place].parent) {
    names.names[names.length++] = entryList_[places[place].namedBy.number()].name;
  }
  std::reverse(names.names.begin(),
               names.names.begin() + static_cast<std::ptrdiff_t>(names.length));
  return names;
}

std::string ExtractionPlan::pathOf(PlaceId place) const {
  return joinNames(outputFolderPath_, namesOf(place).all());
}

ExtractionPlan planExtraction(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                              const StfsPackage& package, std::string_view outputFolderPath) {
  ExtractionPlan plan(entries, outputFolderPath);
  plan.entries.reserve(entries.size());
  {
    // Its tables go before the disk's places are worked out.
    Planner planner(entries, entriesByIndex, package, plan);
    for (std::size_t position = 0; position < entries.size(); ++position) {
      if (!planner.add(Position(position))) break;
    }
  }
  plan.onDisk = DiskPlaces(plan.places, entries);
  plan.tableOrderOnly = orderCouldShow(plan);
  return plan;
}

}  // namespace zelk
