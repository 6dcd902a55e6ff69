#include "extract/extraction_plan.h"

#include <algorithm>

#include "extract/id_index.h"

namespace zelk {
namespace {

class Planner {
 public:
  Planner(std::span<const FileEntry> entries, const EntriesByIndex& entriesByIndex,
          const StfsPackage& package, ExtractionPlan& plan, std::size_t strip)
      : plan_(plan), judge_(entries, entriesByIndex, package, plan.places, strip) {}

  // False when the entry ends the plan.
  bool add(Position position) {
    // After the first cycle of a table that loops, each entry repeats the one a cycle before.
    if (const auto& cycle = plan_.cycle;
        cycle && position.number() >= cycle->start + cycle->length) {
      plan_.entries.push_back({position, plan_.entries[position.number() - cycle->length].place});
      return true;
    }
    const Position first = judge_.firstOf(position);
    if (first != position) {
      // Every entry planned before a stop was extracted, so the first one has its place.
      plan_.entries.push_back({position, plan_.entries[first.number()].place});
      return true;
    }
    const EntryJudge::Judgement judgement = judge_.judge(position);
    const JudgedEntry& judged = judgement.judged;
    if (isExtracted(judged.verdict)) {
      plan_.entries.push_back({position, judged.place});
      return true;
    }
    plan_.stop = stopOf(judged.verdict);
    plan_.stopName = judgement.badName;
    if (judged.verdict == EntryVerdict::Damaged)
      plan_.damaged = PlannedEntry{position, judged.place};
    return false;
  }

 private:
  static PlanStop stopOf(EntryVerdict verdict) {
    switch (verdict) {
      case EntryVerdict::UnsafeName:
        return PlanStop::UnsafeName;
      case EntryVerdict::IllFormedName:
        return PlanStop::IllFormedName;
      case EntryVerdict::Damaged:
        return PlanStop::Damaged;
      case EntryVerdict::Ok:
      case EntryVerdict::Looping:
        break;
    }
    return PlanStop::None;
  }

  ExtractionPlan& plan_;
  EntryJudge judge_;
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
  return placeNames(places, entryList_, place);
}

std::string ExtractionPlan::pathOf(PlaceId place) const {
  return joinNames(outputFolderPath_, namesOf(place).all());
}

ExtractionPlan planExtraction(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                              const StfsPackage& package, std::string_view outputFolderPath,
                              const PlanScope& scope) {
  ExtractionPlan plan(entries, outputFolderPath);
  const std::size_t planned = std::min(entries.size(), scope.planned);
  plan.entries.reserve(planned);
  {
    // Its tables go before the disk's places are worked out.
    Planner planner(entries, entriesByIndex, package, plan, scope.strip);
    for (std::size_t position = 0; position < planned; ++position) {
      if (!planner.add(Position(position))) break;
    }
  }
  plan.onDisk = DiskPlaces(plan.places, entries);
  plan.tableOrderOnly = orderCouldShow(plan);
  return plan;
}

}  // namespace zelk
