#include <windows.h>

#include <atomic>
#include <string>

#include "platform/terminal.h"

namespace zelk::platform {
namespace {

// With virtual terminal processing on, a console takes the same ASCII escapes as a terminal.
constexpr std::string_view kToRowStart = "\r";
constexpr std::string_view kClearToEnd = "\x1B[K";
constexpr std::string_view kErase = "\r\x1B[K";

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

class ConsoleTerminal : public StatusTerminal {
 public:
  explicit ConsoleTerminal(HANDLE console) : console_(console) {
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

  void draw(std::string_view text) override {
    std::string bytes(kToRowStart);
    bytes.append(text).append(kClearToEnd);
    writeAll(console_, bytes);
    shown(true);
  }

  void erase() override {
    writeAll(console_, kErase);
    shown(false);
  }

 protected:
  virtual void shown(bool /*drawn*/) {}

 private:
  HANDLE console_;
  DWORD modeBefore_ = 0;
  bool escapesOn_ = false;
};

// What the console's control handler, on a thread of its own, may look at.
std::atomic<bool> lineShown = false;

// Returns FALSE so that the next handler, in the end the system's own, ends the process as
// Ctrl+C would have.
BOOL WINAPI eraseThenEnd(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    if (lineShown.exchange(false)) writeAll(GetStdHandle(STD_ERROR_HANDLE), kErase);
  }
  return FALSE;
}

class StandardErrorConsole : public ConsoleTerminal {
 public:
  StandardErrorConsole() : ConsoleTerminal(GetStdHandle(STD_ERROR_HANDLE)) {
    handlerSet_ = SetConsoleCtrlHandler(eraseThenEnd, TRUE) != 0;
  }
  ~StandardErrorConsole() override {
    if (handlerSet_) SetConsoleCtrlHandler(eraseThenEnd, FALSE);
    lineShown.store(false);
  }
  StandardErrorConsole(const StandardErrorConsole&) = delete;
  StandardErrorConsole& operator=(const StandardErrorConsole&) = delete;

 protected:
  void shown(bool drawn) override { lineShown.store(drawn); }

 private:
  bool handlerSet_ = false;
};

}  // namespace

// A console, not merely a character device: _isatty says yes for NUL as well.
bool standardErrorIsTerminal() { return isConsole(GetStdHandle(STD_ERROR_HANDLE)); }

std::unique_ptr<StatusTerminal> standardErrorTerminal() {
  if (!standardErrorIsTerminal()) return nullptr;
  return std::make_unique<StandardErrorConsole>();
}

std::unique_ptr<StatusTerminal> terminalOn(std::intptr_t stream) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a HANDLE handed over as its value
  const auto handle = reinterpret_cast<HANDLE>(stream);
  if (!isConsole(handle)) return nullptr;
  return std::make_unique<ConsoleTerminal>(handle);
}

}  // namespace zelk::platform
