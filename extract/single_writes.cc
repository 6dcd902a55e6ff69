#include "extract/single_writes.h"

#include <algorithm>
#include <utility>

namespace zelk {
namespace {

// The writes of one path under way: the first entry's turn, and the last entry so far.
struct Run {
  Position first;  // none while no run is under way
  Position last;
  PlaceId place;  // the plan's own place of every entry in the run
};

class RunFinder {
 public:
  explicit RunFinder(const ExtractionPlan& plan)
      : plan_(plan),
        disk_(plan.onDisk),
        runs_(plan.places.size(), Run{}),
        sources_(ownContentsOnly(plan)) {
    markFilesAbove();
  }

  std::vector<Position> find() {
    const std::array<PositionRange, 2> walked = positionsWalked(plan_);
    // Between the two ranges lie the cycles not walked.
    for (std::size_t i = walked[0].end; i < walked[1].begin; ++i) sources_[i] = Position::none();
    for (std::size_t i = walked[0].begin; i < walked[0].end; ++i) take(plan_.entries[i]);
    const IdVector<PlaceId, bool> late = writtenPastLastCycle(walked[1]);
    for (std::size_t i = walked[1].begin; i < walked[1].end; ++i) {
      const PlannedEntry& planned = plan_.entries[i];
      const PlaceId at = disk_.of(planned.place);
      if (at != kOutputFolder && !plan_.entryOf(planned).isDirectory && !late[at]) {
        sources_[i] = Position::none();
      } else {
        take(planned);
      }
    }
    for (const PlaceId at : runs_.ids()) end(at);
    return std::move(sources_);
  }

 private:
  // The disk places that a cycle of a looping table writes to after the point where its last,
  // partial cycle ends. Only there does the last cycle leave what the cycles before did not:
  // elsewhere it ends on the write that each of them ended on.
  IdVector<PlaceId, bool> writtenPastLastCycle(PositionRange last) const {
    IdVector<PlaceId, bool> late(plan_.places.size(), false);
    if (!plan_.cycle || last.begin == last.end) return late;
    const auto [start, length] = *plan_.cycle;
    for (std::size_t i = start + (last.end - last.begin); i < start + length; ++i) {
      const PlannedEntry& planned = plan_.entries[i];
      const PlaceId at = disk_.of(planned.place);
      if (at != kOutputFolder && !plan_.entryOf(planned).isDirectory) late[at] = true;
    }
    return late;
  }

  void take(const PlannedEntry& planned) {
    const PlaceId at = disk_.of(planned.place);
    if (at == kOutputFolder) return;  // the output folder itself: never a file
    if (fileAbove_[at]) {
      for (PlaceId up = parentOf(at); up != kOutputFolder; up = parentOf(up)) end(up);
    }
    if (plan_.entryOf(planned).isDirectory) {
      end(at);
    } else {
      write(at, planned);
    }
  }

  PlaceId parentOf(PlaceId diskPlace) const { return disk_.parentOf(diskPlace, plan_.places); }

  // Which disk places lie beneath one that a file entry names: only there can an entry end a run
  // by lying beneath its path. A disk place is the first of the plan's places it stands for, so
  // its parent comes before it.
  void markFilesAbove() {
    IdVector<PlaceId, bool> holdsFile(plan_.places.size(), false);
    for (const PlannedEntry& planned : plan_.entries) {
      const PlaceId at = disk_.of(planned.place);
      if (at != kOutputFolder && !plan_.entryOf(planned).isDirectory) holdsFile[at] = true;
    }
    fileAbove_ = IdVector<PlaceId, bool>(plan_.places.size(), false);
    for (const PlaceId at : plan_.places.ids()) {
      if (disk_.of(at) != at) continue;
      const PlaceId up = parentOf(at);
      fileAbove_[at] = up != kOutputFolder && (holdsFile[up] || fileAbove_[up]);
    }
  }

  void write(PlaceId at, const PlannedEntry& planned) {
    Run& run = runs_[at];
    if (!run.first.isNone() && run.place != planned.place) end(at);
    if (run.first.isNone()) {
      run = {planned.position, planned.position, planned.place};
      return;
    }
    sources_[planned.position.number()] = Position::none();
    run.last = planned.position;
  }

  void end(PlaceId at) {
    Run& run = runs_[at];
    if (!run.first.isNone() && run.last != run.first) sources_[run.first.number()] = run.last;
    run = {};
  }

  const ExtractionPlan& plan_;
  const DiskPlaces& disk_;
  IdVector<PlaceId, Run> runs_;  // by disk place
  IdVector<PlaceId, bool> fileAbove_;
  std::vector<Position> sources_;
};

}  // namespace

std::array<PositionRange, 2> positionsWalked(const ExtractionPlan& plan) {
  const std::size_t count = plan.entries.size();
  // A plan that stopped stopped within the first cycle, since a repeated entry takes the verdict
  // of the one it repeats.
  if (!plan.cycle || plan.stop != PlanStop::None) return {{{0, count}, {count, count}}};
  const auto [start, length] = *plan.cycle;
  const std::size_t cycles = (count - start) / length;
  if (cycles < 2) return {{{0, count}, {count, count}}};
  return {{{0, start + length}, {start + cycles * length, count}}};
}

std::vector<Position> contentsToWrite(const ExtractionPlan& plan) { return RunFinder(plan).find(); }

std::vector<Position> ownContentsOnly(const ExtractionPlan& plan) {
  std::vector<Position> own(plan.entries.size());
  std::transform(plan.entries.begin(), plan.entries.end(), own.begin(),
                 [](const PlannedEntry& planned) { return planned.position; });
  return own;
}

}  // namespace zelk
