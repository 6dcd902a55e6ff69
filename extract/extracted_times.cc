/*
 * Works out the modification time each extracted file and folder should get, sets it through the
 * platform layer and remembers where that failed. The calls have an order: noteFoldersThere before
 * anything is written, setFileTime as each file is finished, setFolderTimes once the writing is
 * over, notSet last. The tables are indexed by place, not by entry, so several entries that write
 * one path share a slot and yield at most one failure.
 */
#include "extract/extracted_times.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "stfs/entry_time.h"

namespace zelk {

std::optional<std::int64_t> stampSeconds(std::uint32_t packed) {
  const std::optional<EntryTime> time = decodeEntryTime(packed);
  // An impossible date has to be turned away here, since sys_days would not refuse it: 29 February
  // 2001 would quietly become 1 March.
  if (!time) return std::nullopt;
  using namespace std::chrono;
  const sys_days date = year(time->year) / month(time->month) / day(time->day);
  constexpr std::int64_t kSecondsADay = 86'400;
  constexpr std::int64_t kSecondsAnHour = 3600;
  constexpr std::int64_t kSecondsAMinute = 60;
  // Widened before multiplying, as stamps from 2107 pass 32 bits. 1980-01-01 is day 3652, and 3652
  // * 86400 gives 315532800.
  return std::int64_t{date.time_since_epoch().count()} * kSecondsADay +
         kSecondsAnHour * time->hour + kSecondsAMinute * time->minute + time->second;
}

// Keeps a reference to the plan and sizes the tables from its places once, so the plan must be
// complete by now and outlive this object.
ExtractedTimes::ExtractedTimes(const ExtractionPlan& plan)
    : plan_(plan),
      failedBy_(plan.places.size(), Position::none()),
      timeBefore_(plan.places.size(), platform::FolderTime{}),
      notedBy_(plan.places.size(), Position::none()) {}

void ExtractedTimes::noteFoldersThere(platform::OutputTree& tree) {
  IdVector<PlaceId, std::uint8_t> asked(plan_.places.size(), 0);
  for (const PlannedEntry& planned : plan_.entries) {
    // A place that several directory entries name is asked once, which also keeps unread_ free of
    // duplicates.
    if (!plan_.entryOf(planned).isDirectory || asked[planned.place] != 0) continue;
    asked[planned.place] = 1;
    timeBefore_[planned.place] = tree.folderModified(plan_.namesOf(planned.place).all());
    notedBy_[planned.place] = planned.position;
    if (timeBefore_[planned.place].read == platform::FolderTimeRead::Unread) {
      unread_.push_back(planned.place);
    }
  }
  tree.handBackFolders();  // the walk needs the handles more
}

void ExtractedTimes::setFileTime(const platform::OutputFile& file, const FileEntry& entry) {
  // The index comes from the entry's address, so a copy of an entry would give a meaningless
  // position.
  const auto position = static_cast<std::size_t>(&entry - plan_.entryList().data());
  if (position >= plan_.entries.size()) return;
  const std::optional<std::int64_t> seconds = stampSeconds(entry.updated);
  if (!seconds) return;
  // Writes only the slot of the file's own place, so threads writing different places need no
  // lock. A success clears the failure of an earlier entry there.
  failedBy_[plan_.entries[position].place] =
      file.setModified(*seconds) ? Position::none() : Position(position);
}

void ExtractedTimes::setFolderTimes(std::size_t stop, platform::OutputTree& tree) {
  // The last directory entry handled at each place.
  IdVector<PlaceId, Position> last(plan_.places.size(), Position::none());
  const std::size_t end = std::min(stop, plan_.entries.size());
  for (std::size_t position = 0; position < end; ++position) {
    const PlannedEntry& planned = plan_.entries[position];
    if (plan_.entryOf(planned).isDirectory) last[planned.place] = planned.position;
  }
  // Not known to have stood there, nor not to: left alone, and its time not set.
  for (const PlaceId place : unread_) {
    // A walk that stopped before reaching the folder's own entry leaves last empty; the first
    // entry noted there then stands in for it.
    failedBy_[place] = last[place].isNone() ? notedBy_[place] : last[place];
  }
  for (const auto& [place, time] : foldersDeepestFirst(last)) {
    switch (tree.setFolderModified(plan_.namesOf(place).all(), time)) {
      case platform::FolderTimeSet::Set:
        failedBy_[place] = Position::none();
        break;
      case platform::FolderTimeSet::Refused:
        failedBy_[place] = last[place].isNone() ? notedBy_[place] : last[place];
        break;
      case platform::FolderTimeSet::NoFolder:
        break;  // passed over, as the folder's making was
    }
  }
  tree.handBackFolders();
}

// Each folder's time to set, the deepest first: a folder that stood there before the run gets its
// own back; one the run made for a directory entry it handled, that entry's valid stamp; one whose
// old time could not be read, nothing.
std::vector<std::pair<PlaceId, platform::ModifiedTime>> ExtractedTimes::foldersDeepestFirst(
    const IdVector<PlaceId, Position>& last) const {
  IdVector<PlaceId, std::size_t> depth(plan_.places.size(), 0);
  std::vector<std::pair<std::size_t, std::pair<PlaceId, platform::ModifiedTime>>> folders;
  for (const PlaceId place : plan_.places.ids()) {
    const PlaceId parent = plan_.places[place].parent;
    // One pass is enough because the parent's depth is already known: d gets 1, d/e gets 2.
    depth[place] = parent == kOutputFolder ? 1 : depth[parent] + 1;  // a parent comes first
    // Tested before last, so an old folder gets its time back even when the walk stopped short of
    // its entry.
    if (timeBefore_[place].read == platform::FolderTimeRead::Read) {
      folders.push_back({depth[place], {place, timeBefore_[place].time}});
      continue;
    }
    if (timeBefore_[place].read == platform::FolderTimeRead::Unread || last[place].isNone()) {
      continue;
    }
    const std::optional<std::int64_t> seconds =
        stampSeconds(plan_.entryOf(plan_.entries[last[place].number()]).updated);
    if (seconds) folders.push_back({depth[place], {place, platform::ModifiedTime{*seconds, 0}}});
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::pair<PlaceId, platform::ModifiedTime>> deepestFirst(folders.size());
  std::transform(folders.begin(), folders.end(), deepestFirst.begin(),
                 [](const auto& folder) { return folder.second; });
  return deepestFirst;
}

std::vector<TimeNotSet> ExtractedTimes::notSet() const {
  std::vector<std::pair<std::size_t, PlaceId>> failed;
  for (const PlaceId place : failedBy_.ids()) {
    if (!failedBy_[place].isNone()) failed.emplace_back(failedBy_[place].number(), place);
  }
  // A position belongs to one place, so there are no ties to order.
  std::sort(failed.begin(), failed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TimeNotSet> lines;
  lines.reserve(failed.size());
  for (const auto& [position, place] : failed) lines.push_back({position, plan_.pathOf(place)});
  return lines;
}

}  // namespace zelk
