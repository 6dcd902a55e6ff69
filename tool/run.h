// The whole run of the command line, with its streams passed in so that it can be driven from
// tests in-process.
#pragma once

#include <ostream>
#include <span>

#include "extract/extract_walk.h"
#include "tool/progress_line.h"

namespace zelk {

// `args` excludes the program name. Yields the exit status: 0 done (or --help or --version
// answered), 1 failed, 2 usage. A line that `out` could not take fails a run that otherwise
// succeeded, with a line on `err` for it.
// With a terminal in `progress`, a long run shows how far it has come on it.
int run(std::span<const char* const> args, std::ostream& out, std::ostream& err,
        const ExtractOptions& options = {}, const ProgressSettings& progress = {});

}  // namespace zelk
