#include <windows.h>

#include <mutex>
#include <utility>

#include "platform/terminal.h"
#include "platform/terminal_row.h"

namespace zelk::platform {
namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

void writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
        put == 0) {
      return;  // a console that takes nothing more is shown nothing more
    }
    bytes.remove_prefix(put);
  }
}

class ConsoleTerminal : public TerminalRow {
 public:
  ConsoleTerminal(HANDLE console, std::function<void()> beforeDrawWrite)
      : TerminalRow(std::move(beforeDrawWrite)), console_(console) {
    // A console that cannot take escapes is given no line: it would show them as text.
    if (GetConsoleMode(console_, &modeBefore_) &&
        SetConsoleMode(
            console_, modeBefore_ | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      escapesOn_ = true;
    }
  }
  ~ConsoleTerminal() override {
    if (escapesOn_) SetConsoleMode(console_, modeBefore_);
  }
  ConsoleTerminal(const ConsoleTerminal&) = delete;
  ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;

  std::size_t columns() const override {
    CONSOLE_SCREEN_BUFFER_INFO information{};
    if (!escapesOn_ || !GetConsoleScreenBufferInfo(console_, &information)) return 0;
    const int width = information.srWindow.Right - information.srWindow.Left + 1;
    return width > 0 ? static_cast<std::size_t>(width) : 0;
  }

  // A console has no background jobs to keep quiet.
  bool inForeground() const override { return true; }

 private:
  // A console cannot be asked whether a write would wait; it takes bytes unless the person is
  // selecting text in it.
  Writable writable(bool /*wait*/) override { return Writable::Now; }
  void write(std::string_view bytes) override { writeAll(console_, bytes); }

  HANDLE console_;
  DWORD modeBefore_ = 0;
  bool escapesOn_ = false;
};

class StandardErrorConsole;

// The console whose line the control handler erases, for the handler's thread to find; held by
// the handler while it uses it, so that the console does not go meanwhile.
std::mutex handledMutex;
StandardErrorConsole* handled = nullptr;  // guarded by handledMutex

class StandardErrorConsole final : public ConsoleTerminal {
 public:
  explicit StandardErrorConsole(TerminalSeams seams)
      : ConsoleTerminal(GetStdHandle(STD_ERROR_HANDLE), std::move(seams.beforeDrawWrite)),
        taken_(std::move(seams.signalTaken)) {
    {
      const std::lock_guard lock(handledMutex);
      handled = this;
    }
    handlerSet_ = SetConsoleCtrlHandler(eraseThenEnd, TRUE) != 0;
  }
  ~StandardErrorConsole() override {
    {
      const std::lock_guard lock(handledMutex);
      handled = nullptr;
    }
    if (handlerSet_) SetConsoleCtrlHandler(eraseThenEnd, FALSE);
  }
  StandardErrorConsole(const StandardErrorConsole&) = delete;
  StandardErrorConsole& operator=(const StandardErrorConsole&) = delete;

 private:
  // The system calls this on a thread of its own. It takes the row over, so that no draw
  // follows the erasing, and returns FALSE so that the next handler, in the end the system's
  // own, ends the process as the event would have.
  static BOOL WINAPI eraseThenEnd(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
      return FALSE;
    }
    const std::lock_guard lock(handledMutex);
    if (handled != nullptr) {
      handled->leaveForGood();
      if (handled->taken_) handled->taken_(static_cast<int>(event));
    }
    return FALSE;
  }

  std::function<void(int)> taken_;
  bool handlerSet_ = false;
};

}  // namespace

// A console, not merely a character device: _isatty says yes for NUL as well.
bool standardErrorIsTerminal() { return isConsole(GetStdHandle(STD_ERROR_HANDLE)); }

std::unique_ptr<StatusTerminal> standardErrorTerminal(TerminalSeams seams) {
  if (!standardErrorIsTerminal()) return nullptr;
  return std::make_unique<StandardErrorConsole>(std::move(seams));
}

std::unique_ptr<StatusTerminal> terminalOn(std::intptr_t stream) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a HANDLE handed over as its value
  const auto handle = reinterpret_cast<HANDLE>(stream);
  if (!isConsole(handle)) return nullptr;
  return std::make_unique<ConsoleTerminal>(handle, nullptr);
}

}  // namespace zelk::platform
