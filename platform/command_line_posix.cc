/*
 * Answers from argv and the standard output descriptor alone, converting no text and changing no
 * stream.
 */
#include <unistd.h>

#include "platform/command_line.h"

namespace zelk::platform {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  // An argc of 0 or 1 gives an empty list.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string whereTheManualIs(std::string_view program) { return "man " + std::string(program); }

// isatty returns 0 on failure too, so a closed descriptor counts as no terminal.
bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// POSIX streams carry bytes already.
ConsoleBytes::ConsoleBytes() = default;
ConsoleBytes::~ConsoleBytes() = default;

}  // namespace zelk::platform
