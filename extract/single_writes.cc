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
    for (std::size_t i = 0; i < plan_.entries.size(); ++i) {
      const PlannedEntry& planned = plan_.entries[i];
      const PlaceId at = disk_.of(planned.place);
      if (at == kOutputFolder) continue;  // the output folder itself: never a file
      if (fileAbove_[at]) {
        for (PlaceId up = parentOf(at); up != kOutputFolder; up = parentOf(up)) end(up);
      }
      if (plan_.entryOf(planned).isDirectory) {
        end(at);
      } else {
        write(at, planned);
      }
    }
    for (const PlaceId at : runs_.ids()) end(at);
    return std::move(sources_);
  }

 private:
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

std::vector<Position> contentsToWrite(const ExtractionPlan& plan) { return RunFinder(plan).find(); }

std::vector<Position> ownContentsOnly(const ExtractionPlan& plan) {
  std::vector<Position> own(plan.entries.size());
  std::transform(plan.entries.begin(), plan.entries.end(), own.begin(),
                 [](const PlannedEntry& planned) { return planned.position; });
  return own;
}

}  // namespace zelk
