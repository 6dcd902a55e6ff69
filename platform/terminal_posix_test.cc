// Standard error's terminal as a child process meets it: a signal that ends the run while the
// line is drawn, and a run in the background of its own controlling terminal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "tests/support/pseudo_terminal.h"

namespace zelk::platform {
namespace {

using std::chrono::seconds;

// Only a fault makes a job wait this long.
constexpr seconds kBound{30};

struct Ending {
  int status = -1;  // exit status, or -1
  int signal = 0;
};

Ending waitFor(pid_t child) {
  int waitStatus = 0;
  while (waitpid(child, &waitStatus, 0) < 0) {
  }
  Ending ending;
  if (WIFEXITED(waitStatus)) ending.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) ending.signal = WTERMSIG(waitStatus);
  return ending;
}

// The jobs, run by this program started again: standard error's terminal made as the tool makes
// it, a line drawn on it or not, a notice that signals are now taken, and then nothing until the
// process ends.
void readyThenWait() {
  const char ready = 'r';
  if (write(3, &ready, 1) != 1) _exit(124);
  char command = 0;
  while (read(4, &command, 1) < 0 && errno == EINTR) {
  }
}

TEST(DISABLED_AJob, DrawsOnce) {
  const std::unique_ptr<StatusTerminal> terminal = standardErrorTerminal();
  if (terminal == nullptr) _exit(125);
  terminal->draw("  1 of 2");
  readyThenWait();
}

TEST(DISABLED_AJob, DrawsNothing) {
  const std::unique_ptr<StatusTerminal> terminal = standardErrorTerminal();
  if (terminal == nullptr) _exit(125);
  readyThenWait();
}

std::vector<std::string> job(const std::string& name) {
  return {"/proc/self/exe", "--gtest_also_run_disabled_tests",
          "--gtest_filter=DISABLED_AJob." + name};
}

TEST(StandardErrorTerminal, ASignalErasesTheLineThenEndsTheProcessAsItWould) {
  struct Case {
    const char* what;
    const char* job;
    std::vector<int> sent;
    std::vector<int> ignored;  // as a job started in the background by a script ignores SIGINT
    std::string bytes;
    int endedBy;
  };
  const std::string drawnThenErased = "\r  1 of 2\x1B[K\r\x1B[K";
  const std::vector<Case> cases = {
      {"SIGINT while drawn", "DrawsOnce", {SIGINT}, {}, drawnThenErased, SIGINT},
      {"SIGTERM while drawn", "DrawsOnce", {SIGTERM}, {}, drawnThenErased, SIGTERM},
      {"SIGTERM with nothing drawn", "DrawsNothing", {SIGTERM}, {}, "", SIGTERM},
      // Were SIGINT taken, it would be taken first, as the lower number.
      {"an ignored SIGINT stays ignored",
       "DrawsOnce",
       {SIGINT, SIGTERM},
       {SIGINT},
       drawnThenErased,
       SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::PseudoTerminal terminal(80);
    {
      testing::TerminalJob child(terminal, job(c.job), c.ignored);
      ASSERT_TRUE(child.waitForNotice('r', kBound));
      for (const int signal : c.sent) child.signal(signal);
      const std::optional<testing::JobChange> ended = child.nextChange(kBound);
      ASSERT_TRUE(ended.has_value()) << "still running";
      EXPECT_FALSE(ended->stopped);
      EXPECT_EQ(ended->status, -1);
      EXPECT_EQ(ended->signal, c.endedBy);
    }
    EXPECT_EQ(terminal.closeAndRead(), c.bytes);
  }
}

// A child that makes the terminal its controlling one asks from its own group, which is the
// foreground one, and from a group of its own child's, which is not.
TEST(TerminalOn, InForegroundOnlyInTheTerminalsForegroundGroup) {
  testing::PseudoTerminal terminal(80);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0 || ioctl(terminal.descriptor(), TIOCSCTTY, 0) != 0) _exit(126);
    const bool leaderInForeground = terminalOn(terminal.descriptor())->inForeground();
    const pid_t background = fork();
    if (background == 0) {
      if (setpgid(0, 0) != 0) _exit(126);
      _exit(terminalOn(terminal.descriptor())->inForeground() ? 1 : 0);
    }
    const Ending asked = waitFor(background);
    _exit((leaderInForeground ? 2 : 0) + (asked.status == 0 ? 4 : 0));
  }
  EXPECT_EQ(waitFor(child).status, 6);
  // Not the test's controlling terminal: there is no foreground to stay out of.
  EXPECT_TRUE(terminalOn(terminal.descriptor())->inForeground());
}

TEST(TerminalOn, NoneForWhatIsNoTerminal) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(terminalOn(pipeEnds[1]), nullptr);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  testing::PseudoTerminal terminal(37);
  EXPECT_EQ(terminalOn(terminal.descriptor())->columns(), 37u);
}

}  // namespace
}  // namespace zelk::platform
