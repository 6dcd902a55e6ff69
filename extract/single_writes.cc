#include "extract/single_writes.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/path_rules.h"

namespace zelk {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A name as a disk that ignores case compares it (platform/path_rules.h), so that names that may
// be one on such a disk count as one place.
std::string looseName(std::string_view name) {
  std::string folded;
  platform::appendCaseFolded(name, folded);
  return folded;
}

// Places as the disk may see them: a folder named "." is its parent, and names that may be one
// on the disk are one place.
struct DiskPlaces {
  std::vector<std::uint32_t> ofPlace;  // plan place -> disk place
  std::vector<std::uint32_t> parent;   // disk place -> its parent, or kOutputFolderPlace
};

DiskPlaces diskPlacesOf(const ExtractionPlan& plan, std::span<const FileEntry> entries) {
  DiskPlaces disk;
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> byName;
  disk.ofPlace.reserve(plan.places.size());
  // A place's parent is made before it, so its disk place is known by then.
  for (const Place& place : plan.places) {
    const std::uint32_t parent =
        place.parent == kOutputFolderPlace ? kOutputFolderPlace : disk.ofPlace[place.parent];
    const std::string_view name = entries[place.namedBy].name;
    if (name == ".") {
      disk.ofPlace.push_back(parent);
      continue;
    }
    const auto [found, added] = byName.try_emplace({parent, looseName(name)},
                                                   static_cast<std::uint32_t>(disk.parent.size()));
    if (added) disk.parent.push_back(parent);
    disk.ofPlace.push_back(found->second);
  }
  return disk;
}

// The writes of one path under way: the first entry's turn, and the last entry so far.
struct Run {
  std::uint32_t first = kNone;
  std::uint32_t last = kNone;
  std::uint32_t place = kNone;  // the plan's own place of every entry in the run
};

class RunFinder {
 public:
  RunFinder(const ExtractionPlan& plan, std::span<const FileEntry> entries)
      : plan_(plan),
        entries_(entries),
        disk_(diskPlacesOf(plan, entries)),
        runs_(disk_.parent.size()),
        sources_(plan.entries.size(), kOwnContents) {
    markFilesAbove();
  }

  std::vector<std::uint32_t> find() {
    for (std::uint32_t position = 0; position < plan_.entries.size(); ++position) {
      const PlannedEntry& planned = plan_.entries[position];
      const std::uint32_t at = disk_.ofPlace[planned.place];
      if (at == kOutputFolderPlace) continue;  // the output folder itself: never a file
      if (fileAbove_[at]) {
        for (std::uint32_t up = disk_.parent[at]; up != kOutputFolderPlace; up = disk_.parent[up]) {
          end(up);
        }
      }
      if (entries_[planned.position].isDirectory) {
        end(at);
      } else {
        write(at, position, planned.place);
      }
    }
    for (std::uint32_t at = 0; at < runs_.size(); ++at) end(at);
    return std::move(sources_);
  }

 private:
  // Which disk places lie beneath one that a file entry names: only there can an entry end a run
  // by lying beneath its path.
  void markFilesAbove() {
    std::vector<bool> holdsFile(disk_.parent.size(), false);
    for (const PlannedEntry& planned : plan_.entries) {
      const std::uint32_t at = disk_.ofPlace[planned.place];
      if (at != kOutputFolderPlace && !entries_[planned.position].isDirectory) holdsFile[at] = true;
    }
    fileAbove_.assign(disk_.parent.size(), false);
    for (std::uint32_t at = 0; at < disk_.parent.size(); ++at) {
      const std::uint32_t up = disk_.parent[at];
      fileAbove_[at] = up != kOutputFolderPlace && (holdsFile[up] || fileAbove_[up]);
    }
  }

  void write(std::uint32_t at, std::uint32_t position, std::uint32_t place) {
    Run& run = runs_[at];
    if (run.first != kNone && run.place != place) end(at);
    if (run.first == kNone) {
      run = {position, position, place};
      return;
    }
    sources_[position] = kLeftOut;
    run.last = position;
  }

  void end(std::uint32_t at) {
    Run& run = runs_[at];
    if (run.first != kNone && run.last != run.first) sources_[run.first] = run.last;
    run = {};
  }

  const ExtractionPlan& plan_;
  std::span<const FileEntry> entries_;
  DiskPlaces disk_;
  std::vector<Run> runs_;  // by disk place
  std::vector<bool> fileAbove_;
  std::vector<std::uint32_t> sources_;
};

}  // namespace

std::vector<std::uint32_t> contentsToWrite(const ExtractionPlan& plan) {
  return RunFinder(plan, plan.entryList()).find();
}

}  // namespace zelk
