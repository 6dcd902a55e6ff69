// The terminal that standard error may be: whether it is one, where control bytes in a line would
// act instead of showing, and the one status line drawn on it while a long run goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace zelk::platform {

bool standardErrorIsTerminal();

// A terminal that one status line is drawn on, in the cursor's row, and erased from again.
// Drawing and erasing may come from any thread.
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
  // Puts `text` (ASCII, narrower than the window) in the row, in place of what was drawn before;
  // an empty text leaves the row empty. Never waits: in the background, or where the terminal
  // does not take the bytes at once (its output stopped by Ctrl+S), nothing is drawn this time.
  virtual void draw(std::string_view text) = 0;
  // The last erasing, before the run's next line: clears the row if a line is on it and leaves
  // the cursor at its start. Waits while the terminal takes nothing, as that line would.
  virtual void erase() = 0;
};

// Points where a test holds a thread, to put a race in one order; empty in the tool.
struct TerminalSeams {
  // In draw(), with the bytes made and the terminal not yet written.
  std::function<void()> beforeDrawWrite;
  // On the thread that takes signals, once it has dealt with one (on Windows, a console control
  // event); for one that ends the process, after the erasing and before it ends it.
  std::function<void(int signal)> signalTaken;
};

// Standard error's terminal, or none when it is not one. Made before any other thread starts:
// while it lives, SIGINT, SIGTERM, SIGTSTP and SIGCONT (those not ignored) go to a thread of its
// own. SIGINT and SIGTERM erase a line that is drawn and then end the process as they would
// have; SIGTSTP erases it and stops the process; after SIGCONT the line is drawn again in the
// foreground and forgotten in the background, where the shell has the row. On Windows, virtual
// terminal processing is on, and Ctrl+C, Ctrl+Break and closing the console erase the line
// before the process ends.
std::unique_ptr<StatusTerminal> standardErrorTerminal(TerminalSeams seams = {});

// The terminal behind an open stream of the process's own (a descriptor, on Windows a HANDLE's
// value), or none when it is not one; for tests, on a pseudo-terminal.
std::unique_ptr<StatusTerminal> terminalOn(std::intptr_t stream);

}  // namespace zelk::platform
