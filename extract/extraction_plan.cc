#include "extract/extraction_plan.h"

#include <algorithm>
#include <functional>

#include "extract/folded_places.h"
#include "stfs/chain_verdicts.h"

namespace zelk {
namespace {

constexpr std::uint32_t kNoPlace = 0xFFFFFFFF;

// Finds a place by its parent and name, or adds it: an open-addressing table of place numbers,
// four bytes a slot, since a std::unordered_map node would cost more than the place itself.
class PlaceIndex {
 public:
  PlaceIndex(std::vector<Place>& places, std::span<const FileEntry> entries)
      : places_(places), entries_(entries) {}

  std::uint32_t placeFor(std::uint32_t parent, std::uint32_t namedBy) {
    if ((places_.size() + 1) * 2 > slots_.size()) grow();
    const std::string_view name = entries_[namedBy].name;
    for (std::size_t slot = hashOf(parent, name) & mask();; slot = (slot + 1) & mask()) {
      const std::uint32_t held = slots_[slot];
      if (held == kNoPlace) {
        slots_[slot] = static_cast<std::uint32_t>(places_.size());
        places_.push_back({parent, namedBy});
        return slots_[slot];
      }
      if (places_[held].parent == parent && entries_[places_[held].namedBy].name == name) {
        return held;
      }
    }
  }

 private:
  std::size_t mask() const { return slots_.size() - 1; }

  static std::size_t hashOf(std::uint32_t parent, std::string_view name) {
    return std::hash<std::string_view>()(name) ^ (std::size_t{parent} * 0x9E3779B97F4A7C15ULL);
  }

  void grow() {
    std::vector<std::uint32_t> old(std::max<std::size_t>(64, slots_.size() * 2), kNoPlace);
    old.swap(slots_);
    for (std::uint32_t place = 0; place < places_.size(); ++place) {
      const std::string_view name = entries_[places_[place].namedBy].name;
      std::size_t slot = hashOf(places_[place].parent, name) & mask();
      while (slots_[slot] != kNoPlace) slot = (slot + 1) & mask();
      slots_[slot] = place;
    }
  }

  std::vector<Place>& places_;
  std::span<const FileEntry> entries_;
  std::vector<std::uint32_t> slots_;
};

bool sameSlot(const FileEntry& a, const FileEntry& b) {
  return a.name == b.name && a.isDirectory == b.isDirectory && a.contiguous == b.contiguous &&
         a.blockCount == b.blockCount && a.startBlock == b.startBlock &&
         a.parentIndex == b.parentIndex && a.size == b.size;
}

// The entries planned so far that no earlier entry repeats, found by their fields: an entry equal
// to one of them in everything but its slot has its place and its verdict already, wherever it
// lies in the table. Four bytes a slot, like the place index.
class RepeatIndex {
 public:
  explicit RepeatIndex(std::span<const FileEntry> entries) : entries_(entries) {}

  // The position of the first entry that `position` repeats, or `position` itself, now listed.
  std::uint32_t firstOf(std::uint32_t position) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const FileEntry& entry = entries_[position];
    for (std::size_t slot = hashOf(entry) & mask();; slot = (slot + 1) & mask()) {
      const std::uint32_t held = slots_[slot];
      if (held == kNoPlace) {
        slots_[slot] = position;
        ++count_;
        return position;
      }
      if (sameSlot(entries_[held], entry)) return held;
    }
  }

 private:
  std::size_t mask() const { return slots_.size() - 1; }

  static std::size_t hashOf(const FileEntry& entry) {
    std::size_t hash = std::hash<std::string_view>()(entry.name);
    for (const std::uint64_t field :
         {std::uint64_t{entry.startBlock} << 32 | entry.blockCount,
          std::uint64_t{entry.size} << 32 | static_cast<std::uint16_t>(entry.parentIndex),
          std::uint64_t{entry.isDirectory ? 2u : 0u} | std::uint64_t{entry.contiguous ? 1u : 0u}}) {
      hash = (hash ^ field) * 0x9E3779B97F4A7C15ULL;
      hash ^= hash >> 29;
    }
    return hash;
  }

  void grow() {
    std::vector<std::uint32_t> old(std::max<std::size_t>(64, slots_.size() * 2), kNoPlace);
    old.swap(slots_);
    for (const std::uint32_t position : old) {
      if (position == kNoPlace) continue;
      std::size_t slot = hashOf(entries_[position]) & mask();
      while (slots_[slot] != kNoPlace) slot = (slot + 1) & mask();
      slots_[slot] = position;
    }
  }

  std::span<const FileEntry> entries_;
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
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
  bool add(std::uint32_t position) {
    const std::uint32_t first = repeats_.firstOf(position);
    if (first != position) {
      plan_.entries.push_back({position, plan_.entries[first].place});
      return true;
    }
    const FileEntry& entry = entries_[position];
    const std::optional<std::uint32_t> place = placeOf(entry);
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
  std::optional<std::uint32_t> placeOf(const FileEntry& entry) {
    const EntryNameChain chain = entryNameChain(entry, entriesByIndex_);
    if (chain.status != EntryPathStatus::Built) {
      plan_.stop = chain.status == EntryPathStatus::UnsafeName ? PlanStop::UnsafeName
                                                               : PlanStop::IllFormedName;
      plan_.stopName = chain.badName;
      return std::nullopt;
    }
    std::uint32_t place = kOutputFolderPlace;
    for (std::size_t i = 0; i < chain.length; ++i) {
      place =
          index_.placeFor(place, static_cast<std::uint32_t>(chain.entries[i] - entries_.data()));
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

// Writing files in parallel, after every folder, gives the table-order result unless a file
// stands where a folder is wanted (which of the two wins depends on the order), a name of one
// full stop lets two different places be one folder, or two names in one folder that are equal
// but for case may reach one file or folder on the disk.
bool orderCouldShow(const ExtractionPlan& plan, std::span<const FileEntry> entries) {
  constexpr std::uint8_t kFile = 1;
  constexpr std::uint8_t kFolder = 2;
  std::vector<std::uint8_t> use(plan.places.size(), 0);
  for (const PlannedEntry& planned : plan.entries) {
    use[planned.place] |= entries[planned.position].isDirectory ? kFolder : kFile;
  }
  for (const Place& place : plan.places) {
    if (entries[place.namedBy].name == ".") return true;
    if (place.parent != kOutputFolderPlace) use[place.parent] |= kFolder;
  }
  if (std::ranges::any_of(use, [](std::uint8_t flags) { return flags == (kFile | kFolder); })) {
    return true;
  }
  return twoPlacesFoldAlike(plan.places, entries);
}

}  // namespace

PlaceNames ExtractionPlan::namesOf(std::uint32_t place) const {
  PlaceNames names;
  for (; place != kOutputFolderPlace; place = places[place].parent) {
    names.names[names.length++] = entryList_[places[place].namedBy].name;
  }
  std::reverse(names.names.begin(),
               names.names.begin() + static_cast<std::ptrdiff_t>(names.length));
  return names;
}

std::string ExtractionPlan::pathOf(std::uint32_t place) const {
  return joinNames(outputFolderPath_, namesOf(place).all());
}

ExtractionPlan planExtraction(std::span<const FileEntry> entries,
                              const EntriesByIndex& entriesByIndex, const StfsPackage& package,
                              std::string_view outputFolderPath) {
  ExtractionPlan plan(entries, outputFolderPath);
  plan.entries.reserve(entries.size());
  Planner planner(entries, entriesByIndex, package, plan);
  for (std::uint32_t position = 0; position < entries.size(); ++position) {
    if (!planner.add(position)) break;
  }
  plan.tableOrderOnly = orderCouldShow(plan, entries);
  return plan;
}

}  // namespace zelk
