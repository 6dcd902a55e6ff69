#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/terminal.h"
#include "platform/terminal_row.h"
#include "platform/terminal_signals_posix.h"

namespace zelk::platform {
namespace {

void writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a terminal that takes nothing more is shown nothing more
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

class DescriptorTerminal : public TerminalRow {
 public:
  DescriptorTerminal(int descriptor, std::function<void()> beforeDrawWrite)
      : TerminalRow(std::move(beforeDrawWrite)), descriptor_(descriptor) {}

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

 private:
  // The descriptor's file description is shared with the shell, so it stays blocking; poll
  // says whether the terminal takes bytes now. A terminal whose output is stopped takes none:
  // a write would wait for Ctrl+Q.
  Writable writable(bool wait) override {
    pollfd asked{descriptor_, POLLOUT, 0};
    for (;;) {
      const int ready = ::poll(&asked, 1, wait ? -1 : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return Writable::NotNow;
      if (ready < 0 || (asked.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return Writable::Never;
      }
      return Writable::Now;
    }
  }

  void write(std::string_view bytes) override { writeAll(descriptor_, bytes); }

  int descriptor_;
};

class StandardErrorTerminal final : public DescriptorTerminal {
 public:
  explicit StandardErrorTerminal(std::function<void()> beforeDrawWrite)
      : DescriptorTerminal(STDERR_FILENO, std::move(beforeDrawWrite)) {}
  StandardErrorTerminal(const StandardErrorTerminal&) = delete;
  StandardErrorTerminal& operator=(const StandardErrorTerminal&) = delete;
  ~StandardErrorTerminal() override = default;  // the signals' thread ends first: it uses the row

  bool takeSignals(std::function<void(int)> taken) {
    signals_ = SignalThread::start(*this, std::move(taken));
    return signals_ != nullptr;
  }

 private:
  std::unique_ptr<SignalThread> signals_;
};

}  // namespace

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// No thread to take the signals, no line: one that SIGINT would leave on the screen is not drawn.
std::unique_ptr<StatusTerminal> standardErrorTerminal(TerminalSeams seams) {
  if (!standardErrorIsTerminal()) return nullptr;
  auto terminal = std::make_unique<StandardErrorTerminal>(std::move(seams.beforeDrawWrite));
  if (!terminal->takeSignals(std::move(seams.signalTaken))) return nullptr;
  return terminal;
}

std::unique_ptr<StatusTerminal> terminalOn(std::intptr_t stream) {
  const auto descriptor = static_cast<int>(stream);
  if (::isatty(descriptor) != 1) return nullptr;
  return std::make_unique<DescriptorTerminal>(descriptor, nullptr);
}

}  // namespace zelk::platform
