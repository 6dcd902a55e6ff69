// Which entries an extraction of members takes (`zelk extract`): those a member names, or every
// entry when none is given, less those an exclude names, less those that --strip-components
// leaves no name of, and with -O files only. They go to the plan as a list of their own, in
// table order, with the directory entries above them, so that entries not chosen are never
// judged, read or written, and the walks need know nothing of members.
//
// Patterns are matched against an entry's path before stripping (path_pattern.h): a member that
// matches a path, or the components it begins with, chooses the entry, so a folder takes what
// lies beneath it; so does an exclude with a '/', which wins over the members; one without is
// matched against each component of the path.
#pragma once

#include <cstddef>
#include <vector>

#include "extract/extraction_plan.h"
#include "extract/path_pattern.h"
#include "stfs/file_table.h"

namespace zelk {

struct EntryChoiceRules {
  std::vector<PathPattern> members;  // none: every entry
  std::vector<PathPattern> excludes;
  std::size_t strip = 0;   // leading names left out of every path
  bool filesOnly = false;  // only file entries, and no folders above them
};

class ChosenEntries {
 public:
  ChosenEntries() = default;
  // The list's entries are copies whose names view the table's own list, which must outlive it;
  // its index refers into it, so it moves but is never copied.
  ChosenEntries(ChosenEntries&&) = default;
  ChosenEntries& operator=(ChosenEntries&&) = default;
  ChosenEntries(const ChosenEntries&) = delete;
  ChosenEntries& operator=(const ChosenEntries&) = delete;
  ~ChosenEntries() = default;

  // The entries to plan first, in table order: the chosen ones and the directory entries above
  // them. Then the ancestors that only name folders of their paths: file entries above a chosen
  // entry, and the directory entries that stripping leaves out. A table that loops gives a list
  // that loops with it.
  const EntryList& entries() const { return entries_; }
  const EntriesByIndex& entriesByIndex() const { return entriesByIndex_; }
  // What to plan of entries(), and the names stripped.
  const PlanScope& scope() const { return scope_; }
  // The members that match no entry, by their place among the rules' members, in that order,
  // each text once.
  const std::vector<std::size_t>& unmatched() const { return unmatched_; }

 private:
  friend class EntryChooser;
  EntryList entries_;
  EntriesByIndex entriesByIndex_;
  PlanScope scope_;
  std::vector<std::size_t> unmatched_;
};

// `entries` and `entriesByIndex` are the table's, as read; each path is looked at once, and of a
// table that loops only those up to the end of its first cycle.
ChosenEntries chooseEntries(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                            const EntryChoiceRules& rules);

}  // namespace zelk
