// The progress line and the signals a person sends a run, on a pseudo-terminal: the run is a job
// of a shell that a test process stands for, and the job is this program started again, drawing
// its line as the tool does over standard error's terminal until the test tells it to end.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"
#include "tests/support/pseudo_terminal.h"
#include "tool/progress_line.h"

namespace zelk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Only a fault makes the test wait this long.
constexpr seconds kBound{30};

constexpr std::string_view kClearToEnd = "\x1B[K";
constexpr std::string_view kErase = "\r\x1B[K";

// The job's side. It writes notices on descriptor 3 and reads commands from descriptor 4.
void notify(char notice) {
  if (write(3, &notice, 1) != 1) _exit(124);
}

void waitForCommand() {
  char command = 0;
  while (read(4, &command, 1) < 0 && errno == EINTR) {
  }
}

// A line redrawn every millisecond, the run's last line after it once the test says so.
void drawUntilTold(platform::TerminalSeams seams) {
  const std::unique_ptr<platform::StatusTerminal> terminal =
      platform::standardErrorTerminal(std::move(seams));
  if (terminal == nullptr) _exit(125);
  WriteProgress written;
  written.plan(std::uint64_t{1} << 30, 10);
  ProgressLine line({terminal.get(), milliseconds(0), milliseconds(1)}, written);
  waitForCommand();
  line.end();
  const std::string_view last = "done\n";
  if (write(2, last.data(), last.size()) != static_cast<ssize_t>(last.size())) _exit(124);
}

// Each signal the job has dealt with is a notice of its number.
TEST(DISABLED_AJob, DrawsUntilTold) {
  drawUntilTold({nullptr, [](int signal) { notify(static_cast<char>(signal)); }});
}

// The drawing thread is held just before its second write until SIGTERM has erased the line;
// the process ends only once that write has been tried and the thread has come round again.
TEST(DISABLED_AJob, HeldBeforeItsSecondWrite) {
  std::atomic<int> draws = 0;
  std::binary_semaphore released(0);
  std::binary_semaphore cameRound(0);
  platform::TerminalSeams seams;
  seams.beforeDrawWrite = [&] {
    const int draw = ++draws;
    if (draw == 2) {
      notify('h');
      released.acquire();
    }
    if (draw == 3) cameRound.release();
  };
  seams.signalTaken = [&](int /*signal*/) {
    released.release();
    cameRound.acquire();
  };
  drawUntilTold(std::move(seams));
}

std::vector<std::string> job(const std::string& name) {
  return {"/proc/self/exe", "--gtest_also_run_disabled_tests",
          "--gtest_filter=DISABLED_AJob." + name};
}

bool hasADraw(std::string_view bytes) { return bytes.find(kClearToEnd) != std::string_view::npos; }

std::size_t count(std::string_view bytes, std::string_view piece) {
  std::size_t found = 0;
  for (std::size_t at = bytes.find(piece); at != std::string_view::npos;
       at = bytes.find(piece, at + 1)) {
    ++found;
  }
  return found;
}

// Ctrl+S stops the terminal's output, and a write to it would wait for Ctrl+Q.
TEST(ProgressLineSignals, AStoppedTerminalHoldsNoSignalOff) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    testing::PseudoTerminal terminal(80);
    {
      testing::TerminalJob child(terminal, job("DrawsUntilTold"));
      ASSERT_TRUE(terminal.waitUntilRead(hasADraw, kBound));
      ASSERT_EQ(tcflow(terminal.descriptor(), TCOOFF), 0);
      child.signal(signal);
      const std::optional<testing::JobChange> ended = child.nextChange(kBound);
      ASSERT_EQ(tcflow(terminal.descriptor(), TCOON), 0);
      ASSERT_TRUE(ended.has_value()) << "the run waited for the terminal";
      EXPECT_FALSE(ended->stopped);
      EXPECT_EQ(ended->signal, signal);
    }
    // The terminal took no erasing at once, so the line is left.
    const std::string bytes = terminal.closeAndRead();
    EXPECT_TRUE(bytes.ends_with(kClearToEnd));
    EXPECT_FALSE(bytes.ends_with(kErase));
  }
}

TEST(ProgressLineSignals, NoRedrawFollowsTheErasing) {
  testing::PseudoTerminal terminal(80);
  {
    testing::TerminalJob child(terminal, job("HeldBeforeItsSecondWrite"));
    ASSERT_TRUE(child.waitForNotice('h', kBound));
    child.signal(SIGTERM);
    const std::optional<testing::JobChange> ended = child.nextChange(kBound);
    ASSERT_TRUE(ended.has_value()) << "the signal waited for the drawing thread";
    EXPECT_EQ(ended->signal, SIGTERM);
  }
  const std::string bytes = terminal.closeAndRead();
  EXPECT_TRUE(bytes.ends_with(kErase)) << ::testing::PrintToString(bytes);
  EXPECT_EQ(count(bytes, kClearToEnd), 2u) << "one line drawn, then erased";
}

// Ctrl+Z sends SIGTSTP; SIGSTOP stops a run without asking it. While the job is stopped, the
// shell prints its prompt; `fg` then continues the job in the foreground, `bg` in the
// background, where the row the cursor is on is the prompt's.
TEST(ProgressLineSignals, StoppedThenContinuedInTheForegroundOrTheBackground) {
  struct Case {
    const char* what;
    int stop;
    bool background;
    bool erasedWhenStopped;
  };
  const std::vector<Case> cases = {
      {"Ctrl+Z, fg", SIGTSTP, false, true},
      {"Ctrl+Z, bg", SIGTSTP, true, true},
      {"SIGSTOP, fg", SIGSTOP, false, false},
      {"SIGSTOP, bg", SIGSTOP, true, false},
  };
  const std::string prompt = "$ ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::PseudoTerminal terminal(80);
    {
      testing::TerminalJob child(terminal, job("DrawsUntilTold"));
      ASSERT_TRUE(terminal.waitUntilRead(hasADraw, kBound));
      child.signal(c.stop);
      const std::optional<testing::JobChange> stopped = child.nextChange(kBound);
      ASSERT_TRUE(stopped.has_value() && stopped->stopped) << "not stopped";
      EXPECT_EQ(stopped->signal, c.stop);
      if (c.background) child.toBackground();
      terminal.stream() << prompt;
      child.signal(SIGCONT);
      ASSERT_TRUE(child.waitForNotice(static_cast<char>(SIGCONT), kBound));
      child.tell('e');
      const std::optional<testing::JobChange> ended = child.nextChange(kBound);
      ASSERT_TRUE(ended.has_value()) << "still running";
      EXPECT_EQ(ended->status, 0);
    }
    const std::string bytes = terminal.closeAndRead();
    const std::size_t promptAt = bytes.find(prompt);
    ASSERT_NE(promptAt, std::string::npos);
    const std::string_view whenStopped = std::string_view(bytes).substr(0, promptAt);
    const std::string_view afterwards = std::string_view(bytes).substr(promptAt + prompt.size());
    EXPECT_TRUE(whenStopped.ends_with(kClearToEnd));
    EXPECT_EQ(whenStopped.ends_with(kErase), c.erasedWhenStopped);
    if (c.background) {
      EXPECT_EQ(afterwards, "done\n") << "nothing drawn, and the prompt not erased";
    } else {
      EXPECT_TRUE(afterwards.starts_with("\r  ")) << ::testing::PrintToString(afterwards);
      EXPECT_TRUE(afterwards.ends_with(std::string(kErase) + "done\n"));
    }
  }
}

}  // namespace
}  // namespace zelk
