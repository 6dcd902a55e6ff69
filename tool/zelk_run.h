// The whole run of `zelk <command> [OPTION]... PACKAGE...`, with its streams passed in so that it
// can be driven from tests in-process.
#pragma once

#include <ostream>
#include <span>

#include "extract/shown_text.h"
#include "tool/zelk_extract_command.h"

namespace zelk {

struct ZelkOptions {
  TextShown outShown = TextShown::AsStored;  // how text from a package shows on standard output
  TextShown errShown = TextShown::AsStored;  // how paths and arguments show on standard error
  ExtractSettings extract = {};              // for `zelk extract`
};

// `args` excludes the program name. Yields the exit status: 0 every package read (or --help or
// --version answered), 1 any package not read, 2 a wrong command line; `extract`'s are its own
// (zelk_extract_command.h).
int runZelk(std::span<const char* const> args, std::ostream& out, std::ostream& err,
            const ZelkOptions& options = {});

}  // namespace zelk
