#include "platform/command_line.h"

namespace zelk::platform {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string_view whereTheManualIs() { return "man zelk_extract"; }

// POSIX streams carry bytes already.
ConsoleBytes::ConsoleBytes() = default;
ConsoleBytes::~ConsoleBytes() = default;

}  // namespace zelk::platform
