// The terminal that standard error may be: whether it is one, where control bytes in a line would
// act instead of showing, and the one status line drawn on it while a long run goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zelk::platform {

bool standardErrorIsTerminal();

// A terminal that one status line is drawn on, in the cursor's row, and erased from again.
// Drawing and erasing come from one thread at a time.
class StatusTerminal {
 public:
  StatusTerminal() = default;
  virtual ~StatusTerminal() = default;
  StatusTerminal(const StatusTerminal&) = delete;
  StatusTerminal& operator=(const StatusTerminal&) = delete;

  // The window's width, asked afresh each time; 0 when unknown.
  virtual std::size_t columns() const = 0;
  // Whether the process may draw: false while it runs in the background of its own controlling
  // terminal, as a run started with `&` does.
  virtual bool inForeground() const = 0;
  // Puts `text` (ASCII, narrower than the window) in the row, in place of what was drawn before.
  virtual void draw(std::string_view text) = 0;
  // Clears the row and leaves the cursor at its start, for the next line.
  virtual void erase() = 0;
};

// Standard error's terminal, or none when it is not one. While it lives, SIGINT and SIGTERM first
// erase a line that is drawn and then end the process as they would have; on Windows, virtual
// terminal processing is on, and Ctrl+C erases the line before the process ends.
std::unique_ptr<StatusTerminal> standardErrorTerminal();

// The terminal behind an open stream of the process's own (a descriptor, on Windows a HANDLE's
// value), or none when it is not one; for tests, on a pseudo-terminal.
std::unique_ptr<StatusTerminal> terminalOn(std::intptr_t stream);

}  // namespace zelk::platform
