// A command's options and operands, parsed by the project's own rules so that they never change
// with the environment, the locale or a library's version: `--name`, `--name=value` and
// `--name value`; `-a`, short options bundled (`-lr`), a short option's value attached or next
// (`-Cdir`, `-C dir`); options anywhere among the operands; `--` ends them and `-` alone is an
// operand. A long name is matched whole, never by abbreviation. An option's value is the next
// argument whatever it holds, as GNU programs take it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct KnownOption {
  std::string_view longName;  // without the dashes; empty for a short option alone
  char shortName = '\0';      // '\0' for a long option alone
  bool takesValue = false;
  bool repeatable = false;  // otherwise a second use is a usage error
};

struct ParsedOption {
  std::size_t which = 0;  // its position in the table
  std::string value;      // empty for an option that takes none
};

struct ParsedCommandLine {
  std::vector<ParsedOption> options;  // in command-line order
  std::vector<std::string> operands;  // in command-line order
  // Empty when the command line parsed; otherwise what is wrong with it, as the driver prints it
  // after "zelk: ", for example "unknown option '--bogus'".
  std::string usageError;

  bool parsed() const { return usageError.empty(); }
  // Whether the option at `which` in the table was given, and every value it was given in order.
  bool given(std::size_t which) const;
  std::vector<std::string> valuesOf(std::size_t which) const;
};

// `args` excludes the program's name and the command's. Stops at the first usage error.
ParsedCommandLine parseCommandOptions(std::span<const KnownOption> table,
                                      std::span<const char* const> args);

}  // namespace zelk
