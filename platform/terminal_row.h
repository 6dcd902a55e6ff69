// The one status row and who may write it: the thread that draws, the run's last erasing, and
// the thread that takes signals, which may take the row over for good. The same on every
// platform; each gives the terminal's writes.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/terminal.h"

namespace zelk::platform {

// Whether the terminal takes bytes: now, not now (its output stopped, or full), or never again
// (hung up, closed).
enum class Writable { Now, NotNow, Never };

class TerminalRow : public StatusTerminal {
 public:
  void draw(std::string_view text) final;
  void erase() final;

  // For the thread that takes signals. Nothing is drawn or erased any more; a line on the row is
  // erased if the terminal takes the bytes at once, and otherwise left.
  void leaveForGood();
  // The line erased as by leaveForGood, then `stop` run with the row held, so that no draw
  // lands while the process is stopped.
  void clearWhile(const std::function<void()>& stop);
  // Once the process goes on after a stop: in the foreground the line is drawn again; in the
  // background the cursor's row is the shell's, so there is no line of ours on it to erase.
  void continued();

 protected:
  explicit TerminalRow(std::function<void()> beforeDrawWrite)
      : beforeDrawWrite_(std::move(beforeDrawWrite)) {}

 private:
  // Asked without waiting, or after waiting until the answer is no longer NotNow.
  virtual Writable writable(bool wait) = 0;
  // All of `bytes`, as a blocking write puts them; called only once the terminal takes bytes.
  virtual void write(std::string_view bytes) = 0;

  void eraseIfTaken();  // with mutex_ held

  std::function<void()> beforeDrawWrite_;
  std::mutex mutex_;
  std::string text_;    // the line last asked for, empty for none
  bool shown_ = false;  // a line of ours is on the cursor's row
  bool left_ = false;   // taken over by a signal: nothing more is written
};

}  // namespace zelk::platform
