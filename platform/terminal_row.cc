#include "platform/terminal_row.h"

namespace zelk::platform {
namespace {

// Back to the row's start, then clear to its end: ASCII escapes every terminal of the last forty
// years knows, and a console with virtual terminal processing too.
constexpr std::string_view kToRowStart = "\r";
constexpr std::string_view kClearToEnd = "\x1B[K";
constexpr std::string_view kErase = "\r\x1B[K";

std::string rowBytes(std::string_view text) {
  std::string bytes(kToRowStart);
  bytes.append(text).append(kClearToEnd);
  return bytes;
}

}  // namespace

void TerminalRow::draw(std::string_view text) {
  const std::string bytes = text.empty() ? std::string(kErase) : rowBytes(text);
  if (beforeDrawWrite_) beforeDrawWrite_();
  const std::lock_guard lock(mutex_);
  if (left_) return;
  text_ = text;
  if (text.empty() && !shown_) return;
  // Asked with the row held: a draw that waited here while SIGTSTP stopped the process, and goes
  // on after `bg`, finds the shell's prompt in the row.
  if (!inForeground() || writable(false) != Writable::Now) return;
  write(bytes);
  shown_ = !text.empty();
}

void TerminalRow::erase() {
  std::unique_lock lock(mutex_);
  text_.clear();
  while (shown_ && !left_) {
    const Writable now = writable(false);
    if (now != Writable::NotNow) {
      if (now == Writable::Now) write(kErase);
      shown_ = false;  // or the terminal is gone, and the row with it
      return;
    }
    // The waiting holds nothing, so that a signal can still end or stop the run meanwhile.
    lock.unlock();
    (void)writable(true);
    lock.lock();
  }
}

void TerminalRow::leaveForGood() {
  const std::lock_guard lock(mutex_);
  left_ = true;
  eraseIfTaken();
}

void TerminalRow::clearWhile(const std::function<void()>& stop) {
  const std::lock_guard lock(mutex_);
  if (!left_) eraseIfTaken();
  stop();
}

void TerminalRow::continued() {
  const std::lock_guard lock(mutex_);
  if (left_) return;
  if (!inForeground()) {
    shown_ = false;
    return;
  }
  if (text_.empty() || writable(false) != Writable::Now) return;
  write(rowBytes(text_));
  shown_ = true;
}

// A terminal that does not take the bytes at once would hold the signal off until it does, which
// after Ctrl+S is until Ctrl+Q: the line is left instead.
void TerminalRow::eraseIfTaken() {
  if (!shown_) return;
  const Writable now = writable(false);
  if (now == Writable::Now) write(kErase);
  if (now != Writable::NotNow) shown_ = false;
}

}  // namespace zelk::platform
