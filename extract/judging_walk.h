// The walk that judges as it goes: entry after entry in table order on one thread, for a run that
// goes on past failures (--keep-going), and for one that keeps what stood at a file's path before
// the run (-k, --skip-old-files) where the order of writing could show (the parallel walk takes
// the others, each place written once by its first entry's turn). Both ask something of each
// entry in turn that the plan settles for the whole table at once. extractEntriesInTableOrder
// hands every such run to it, as the reference the parallel walk must match.
//
// A file's place, as a disk takes it (disk_places.h), is judged once, by the first file entry of
// the run that writes it: its exclusive create finds out whether anything stood there before the
// run. A place that the run has made or written since is written again as usual by later
// entries, and one made a folder of by the run holds no file from before it. An entry that
// repeats an earlier one (a table whose chain loops) takes its outcome, without a failure of its
// own; so does an entry beneath a folder whose name failed, as not reached.
#pragma once

#include <string_view>

#include "extract/extract_walk.h"

namespace zelk {

ExtractResult extractJudging(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                             const StfsPackage& package, std::string_view outputFolderPath,
                             const ExtractOptions& options);

// Whether a run with these options is one for extractJudging.
inline bool judgesAsItGoes(const ExtractOptions& options) {
  return options.keepGoing || options.oldFiles != OldFiles::Replace;
}

}  // namespace zelk
