#include "extract/extraction_plan.h"

#include <algorithm>
#include <functional>

#include "extract/folded_places.h"

namespace zelk {
namespace {

constexpr std::size_t kSlotsPerBlock = 64;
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

class Planner {
 public:
  Planner(std::span<const FileEntry> entries, const EntriesByIndex& entriesByIndex,
          const StfsPackage& package, ExtractionPlan& plan)
      : entries_(entries),
        entriesByIndex_(entriesByIndex),
        package_(package),
        plan_(plan),
        index_(plan.places, entries) {}

  // False when the entry ends the plan.
  bool add(std::uint32_t position) {
    const FileEntry& entry = entries_[position];
    // A slot that repeats the one a block before has its verdict already.
    Recent& recent = recent_[static_cast<std::size_t>(entry.index) % kSlotsPerBlock];
    if (recent.entry != nullptr && recent.entry->index == entry.index - 64 &&
        sameSlot(*recent.entry, entry)) {
      recent.entry = &entry;
      plan_.entries.push_back({position, recent.place});
      return true;
    }
    const std::optional<std::uint32_t> place = placeOf(entry);
    if (!place) return false;
    if (!entry.isDirectory &&
        !package_.chainIsReadable(entry.startBlock, entry.blockCount, entry.contiguous)) {
      plan_.stop = PlanStop::Damaged;
      plan_.stopName = entry.name;
      plan_.damaged = PlannedEntry{position, *place};
      return false;
    }
    recent = {&entry, *place};
    plan_.entries.push_back({position, *place});
    return true;
  }

 private:
  struct Recent {
    const FileEntry* entry = nullptr;
    std::uint32_t place = 0;
  };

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
  const StfsPackage& package_;
  ExtractionPlan& plan_;
  PlaceIndex index_;
  std::array<Recent, kSlotsPerBlock> recent_{};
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
