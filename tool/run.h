// The whole run of the command line, with its streams passed in so that it can be driven from
// tests in-process.
#pragma once

#include <ostream>
#include <span>

#include "extract/extract_walk.h"
#include "extract/shown_text.h"
#include "tool/progress_line.h"

namespace zelk {

struct RunOptions {
  TextShown errShown = TextShown::AsStored;  // how names and paths show on the error stream
  unsigned workers = 1;                      // threads that write files, at least one
  // The walk that extracts: tests compare the run with extractEntriesInTableOrder in its place.
  decltype(&extractEntries) walk = &extractEntries;
};

// `args` excludes the program name. Yields the exit status: 0 done (or --help or --version
// answered), 1 failed, 2 usage. A line that `out` could not take fails a run that otherwise
// succeeded, with a line on `err` for it.
// With a terminal in `progress`, a long run shows how far it has come on it.
int run(std::span<const char* const> args, std::ostream& out, std::ostream& err,
        const RunOptions& options = {}, const ProgressSettings& progress = {});

}  // namespace zelk
