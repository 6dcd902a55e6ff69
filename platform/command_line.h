// The process's side of the command line: the arguments as UTF-8 bytes and console streams that
// carry the tool's bytes unchanged, whatever the system's own conventions are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::platform {

// The arguments after the program name, as UTF-8 byte strings. On POSIX they are argv's bytes
// as they are; on Windows they are the wide command line's text, converted. A lone UTF-16
// surrogate, which no UTF-8 can carry, is kept in its three-byte form so that the argument fails
// validation and is reported rather than silently altered.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Where the manual of `program` (zelk_extract or zelk) is, as --help tells it: its manual page
// where one is installed, the README on Windows.
std::string whereTheManualIs(std::string_view program);

// Whether standard output is a terminal (on Windows, a console): text from a package written
// there is escaped, as names on a terminal's standard error are.
bool standardOutputIsTerminal();

// While it lives, standard output and standard error take bytes as written: no newline becomes
// a carriage return and a newline, and a console shows the bytes as UTF-8.
class ConsoleBytes {
 public:
  ConsoleBytes();
  // NOLINTNEXTLINE(performance-trivially-destructible): the Windows twin restores the console.
  ~ConsoleBytes();
  ConsoleBytes(const ConsoleBytes&) = delete;
  ConsoleBytes& operator=(const ConsoleBytes&) = delete;

 private:
  // Windows: the console's code page to give back, or 0. POSIX has none to keep.
  [[maybe_unused]] unsigned previousCodePage_ = 0;
};

}  // namespace zelk::platform
