// The extraction walk: every entry in table order becomes a folder or a file beneath the output
// folder; the first entry that cannot be placed, read or written ends the walk.
//
// The walk plans first (extraction_plan.h), then writes the files (parallel_walk.h, or
// table_order_walk.h for a package whose paths collide). What a user sees is what writing the
// entries one by one gives: the same tree and the same outcome. Only when a write fails (with -k,
// also where a file stood before the run) may files of entries after the failing one, and their
// folders, exist already: those under way by then.
// A run that goes on past failures is walked entry by entry instead (judging_walk.h), as is one
// that keeps what stood in the folder before it where the order of writing could show.
// It prints nothing: the result says what happened, and the progress counters how far it is.
#pragma once

#include <span>
#include <string_view>

#include "extract/block_check.h"
#include "extract/extract_result.h"
#include "extract/extraction_plan.h"
#include "extract/write_progress.h"
#include "stfs/file_table.h"

namespace zelk {

// Beyond this many writing threads the benchmark shows no further gain.
inline constexpr unsigned kMostWorkers = 8;

struct ExtractOptions {
  unsigned workers = 1;  // threads that write files, at least one
  // Counted into by the writers while a progress line is drawn; none when nobody looks.
  WriteProgress* progress = nullptr;
  bool listOutcomes = false;  // fill ExtractResult::outcomes
  // The entries walked, when not all of the list: a choice of members, from a list of its own.
  PlanScope scope = {};
  // Each file and folder given its entry's update time (extracted_times.h).
  bool setTimes = false;
  // With --verify: every file's blocks checked against the package's hashes before they are
  // written, and a file that fails is not created (block_check.h).
  const BlockCheck* check = nullptr;
  // Go on past entries that fail, each failure listed in ExtractResult::failures.
  bool keepGoing = false;
  OldFiles oldFiles = OldFiles::Replace;
};

ExtractResult extractEntries(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                             const StfsPackage& package, std::string_view outputFolderPath,
                             const ExtractOptions& options = {});

// Entry by entry in table order on one thread, every file entry written, even where a later one
// at the same path makes the write vanish: the walk as the others must appear to do it, for
// comparing them. `options.workers` is not used.
ExtractResult extractEntriesInTableOrder(const EntryList& entries,
                                         const EntriesByIndex& entriesByIndex,
                                         const StfsPackage& package,
                                         std::string_view outputFolderPath,
                                         const ExtractOptions& options = {});

}  // namespace zelk
