// --times: each file and folder of an extraction given its entry's update time (the stamp at
// 0x38, read as UTC) as its modification time, where the stamp is a valid date as `zelk list -l`
// judges it; an invalid one leaves the time of extraction, without a word. Files get theirs
// through the open handle once written; folders once everything beneath them is, after the walk,
// deepest first. A folder that stood there before the run keeps its time: what it had before is
// given back to it once the walk has written into it; one whose time could not be read then is
// left as the walk leaves it, and its time counts as not set. The access time is left as the
// system keeps it.
//
// Where several entries write one place, the time is that of the last to write it, as writing
// them one by one leaves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "extract/extract_result.h"
#include "extract/extraction_plan.h"
#include "platform/output_tree.h"
#include "stfs/file_table.h"

namespace zelk {

// Seconds since 1970-01-01 00:00:00 UTC of a packed stamp; nothing when it names no moment.
std::optional<std::int64_t> stampSeconds(std::uint32_t packed);

class ExtractedTimes {
 public:
  explicit ExtractedTimes(const ExtractionPlan& plan);

  // Before the walk: the folders of directory entries that stand there already, and their times.
  void noteFoldersThere(platform::OutputTree& tree);

  // For a file written whole and still open, holding the contents of `entry`, one of the plan's
  // entries (a reference into its list). Writers of different places may call it at once.
  void setFileTime(const platform::OutputFile& file, const FileEntry& entry);

  // After a walk that handled the entries before `stop`: the folders of their directory entries.
  void setFolderTimes(std::size_t stop, platform::OutputTree& tree);

  // The places whose time could not be set, in table order of the entries that set them last.
  std::vector<TimeNotSet> notSet() const;

 private:
  std::vector<std::pair<PlaceId, platform::ModifiedTime>> foldersDeepestFirst(
      const IdVector<PlaceId, Position>& last) const;

  const ExtractionPlan& plan_;
  // At each place, the entry that last failed to set its time there, until one set it.
  IdVector<PlaceId, Position> failedBy_;
  // What stood at the places of directory entries before the run, and the first entry of each.
  IdVector<PlaceId, platform::FolderTime> timeBefore_;
  IdVector<PlaceId, Position> notedBy_;
  std::vector<PlaceId> unread_;  // those whose time could not be read
};

}  // namespace zelk
