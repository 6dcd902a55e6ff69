// The whole run of the command line, with its streams passed in so that it can be driven from
// tests in-process.
#pragma once

#include <ostream>
#include <span>

#include "extract/shown_text.h"

namespace zelk {

// `args` excludes the program name. Yields the exit status: 0 done, 1 failed, 2 usage.
// `errShown` says how names and paths show on `err`: escaped when it is a terminal.
int run(std::span<const char* const> args, std::ostream& out, std::ostream& err,
        TextShown errShown = TextShown::AsStored);

}  // namespace zelk
