// Standard error's terminal as a child process meets it: a signal that ends the run while the
// line is drawn, and a run in the background of its own controlling terminal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "tests/support/pseudo_terminal.h"

#if defined(__SANITIZE_THREAD__)
#define ZELK_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELK_UNDER_THREAD_SANITIZER 1
#endif
#endif

namespace zelk::platform {
namespace {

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

TEST(StandardErrorTerminal, ASignalErasesTheLineThenEndsTheProcessAsItWould) {
#ifdef ZELK_UNDER_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer hands a signal raised in a forked child on to no handler";
#endif
  struct Case {
    const char* what;
    int signal;
    bool drawn;
    bool ignored;  // as a job started in the background by a script ignores SIGINT
    std::string bytes;
    Ending ending;
  };
  const std::vector<Case> cases = {
      {"SIGINT while drawn", SIGINT, true, false, "\r  1 of 2\x1B[K\r\x1B[K", {-1, SIGINT}},
      {"SIGTERM while drawn", SIGTERM, true, false, "\r  1 of 2\x1B[K\r\x1B[K", {-1, SIGTERM}},
      {"SIGTERM with nothing drawn", SIGTERM, false, false, "", {-1, SIGTERM}},
      {"an ignored SIGINT stays ignored", SIGINT, true, true, "\r  1 of 2\x1B[K", {7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::PseudoTerminal terminal(80);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.ignored && signal(c.signal, SIG_IGN) == SIG_ERR) _exit(124);
      if (dup2(terminal.descriptor(), STDERR_FILENO) < 0) _exit(126);
      const std::unique_ptr<StatusTerminal> standardError = standardErrorTerminal();
      if (standardError == nullptr) _exit(125);
      if (c.drawn) standardError->draw("  1 of 2");
      if (raise(c.signal) != 0) _exit(123);
      // cppcheck-suppress unreachableCode ; reached where the signal is ignored
      _exit(7);
    }
    const Ending ending = waitFor(child);
    EXPECT_EQ(terminal.closeAndRead(), c.bytes);
    EXPECT_EQ(ending.status, c.ending.status);
    EXPECT_EQ(ending.signal, c.ending.signal);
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
