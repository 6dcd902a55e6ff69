#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/terminal.h"

namespace zelk::platform {
namespace {

// Back to the row's start, then clear to its end: ASCII escapes every terminal of the last forty
// years knows.
constexpr std::string_view kToRowStart = "\r";
constexpr std::string_view kClearToEnd = "\x1B[K";
constexpr std::string_view kErase = "\r\x1B[K";

void writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a terminal that takes nothing more is shown nothing more
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

class DescriptorTerminal : public StatusTerminal {
 public:
  explicit DescriptorTerminal(int descriptor) : descriptor_(descriptor) {}

  std::size_t columns() const override {
    winsize size{};
    if (::ioctl(descriptor_, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  // A terminal that is not the controlling one has no foreground to ask about.
  bool inForeground() const override {
    const pid_t foreground = ::tcgetpgrp(descriptor_);
    return foreground == -1 || foreground == ::getpgrp();
  }

  void draw(std::string_view text) override {
    std::string bytes(kToRowStart);
    bytes.append(text).append(kClearToEnd);
    writeAll(descriptor_, bytes);
    shown(true);
  }

  void erase() override {
    writeAll(descriptor_, kErase);
    shown(false);
  }

 protected:
  virtual void shown(bool /*drawn*/) {}

 private:
  int descriptor_;
};

// What the handler of an interrupt may look at: nothing but a lock-free flag.
std::atomic<bool> lineShown = false;
static_assert(std::atomic<bool>::is_always_lock_free);

// SA_RESETHAND has put the default action back, so the signal raised again ends the process
// once this returns, exactly as it would have without the line.
extern "C" void eraseThenEnd(int signal) {
  if (lineShown.load()) writeAll(STDERR_FILENO, kErase);
  (void)::raise(signal);
}

class StandardErrorTerminal : public DescriptorTerminal {
 public:
  StandardErrorTerminal() : DescriptorTerminal(STDERR_FILENO) {
    catchIfDefault(SIGINT, interruptBefore_, catchesInterrupt_);
    catchIfDefault(SIGTERM, terminateBefore_, catchesTerminate_);
  }
  ~StandardErrorTerminal() override {
    if (catchesInterrupt_) ::sigaction(SIGINT, &interruptBefore_, nullptr);
    if (catchesTerminate_) ::sigaction(SIGTERM, &terminateBefore_, nullptr);
    lineShown.store(false);
  }
  StandardErrorTerminal(const StandardErrorTerminal&) = delete;
  StandardErrorTerminal& operator=(const StandardErrorTerminal&) = delete;

 protected:
  void shown(bool drawn) override { lineShown.store(drawn); }

 private:
  // A signal the process was started to ignore stays ignored.
  static void catchIfDefault(int signal, struct sigaction& before, bool& caught) {
    struct sigaction action {};
    action.sa_handler = eraseThenEnd;
    action.sa_flags = static_cast<int>(SA_RESETHAND);  // an unsigned constant for a signed field
    sigemptyset(&action.sa_mask);
    caught = ::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_DFL &&
             ::sigaction(signal, &action, nullptr) == 0;
  }

  struct sigaction interruptBefore_ {};
  struct sigaction terminateBefore_ {};
  bool catchesInterrupt_ = false;
  bool catchesTerminate_ = false;
};

}  // namespace

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::unique_ptr<StatusTerminal> standardErrorTerminal() {
  if (!standardErrorIsTerminal()) return nullptr;
  return std::make_unique<StandardErrorTerminal>();
}

std::unique_ptr<StatusTerminal> terminalOn(std::intptr_t stream) {
  const auto descriptor = static_cast<int>(stream);
  if (::isatty(descriptor) != 1) return nullptr;
  return std::make_unique<DescriptorTerminal>(descriptor);
}

}  // namespace zelk::platform
