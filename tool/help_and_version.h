// The two questions a person asks any command: what it is (--help) and which one it is
// (--version). Each is an answer only when it stands alone on the command line; with an output
// folder after it, `--help` is a package file like any other name.
#pragma once

#include <optional>
#include <ostream>
#include <span>

namespace zelk {

// Prints the answer to standard output when `args` is exactly one of the questions, and yields
// the exit status: 0, or 1 when standard output could not take it. None for any other command
// line.
std::optional<int> answerHelpOrVersion(std::span<const char* const> args, std::ostream& out);

}  // namespace zelk
