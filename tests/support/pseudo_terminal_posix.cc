#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/pseudo_terminal.h"

namespace zelk::testing {
namespace {

bool writeAll(int descriptor, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t put = ::write(descriptor, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

PseudoTerminal::PseudoTerminal(unsigned short columns)
    : controller_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), writer_(-1), stream_(&writer_) {
  if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  terminal_ = ::open(ptsname(controller_), O_RDWR | O_NOCTTY);
  termios mode{};
  if (terminal_ < 0 || tcgetattr(terminal_, &mode) != 0) throw std::runtime_error("no terminal");
  cfmakeraw(&mode);  // no newline translation: the bytes arrive as written
  const winsize size{24, columns, 0, 0};
  if (tcsetattr(terminal_, TCSANOW, &mode) != 0 || ioctl(terminal_, TIOCSWINSZ, &size) != 0) {
    throw std::runtime_error("can't set up the terminal");
  }
  writer_ = Writer(terminal_);
  // The read fails once the terminal's side is closed and everything written has been read.
  reader_ = std::thread([this] {
    std::array<char, 4096> chunk;
    for (;;) {
      const ssize_t got = ::read(controller_, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      const std::lock_guard lock(readMutex_);
      read_.append(chunk.data(), static_cast<std::size_t>(got));
      readGrew_.notify_all();
    }
  });
}

PseudoTerminal::~PseudoTerminal() {
  closeAndRead();
  ::close(controller_);
}

bool PseudoTerminal::waitUntilRead(const std::function<bool(std::string_view)>& seen,
                                   std::chrono::seconds bound) {
  std::unique_lock lock(readMutex_);
  return readGrew_.wait_for(lock, bound, [&] { return seen(read_); });
}

std::string PseudoTerminal::closeAndRead() {
  if (terminal_ >= 0) ::close(terminal_);
  terminal_ = -1;
  if (reader_.joinable()) reader_.join();
  const std::lock_guard lock(readMutex_);
  return read_;
}

PseudoTerminal::Writer::int_type PseudoTerminal::Writer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return writeAll(descriptor_, &byte, 1) ? c : traits_type::eof();
}

std::streamsize PseudoTerminal::Writer::xsputn(const char* bytes, std::streamsize count) {
  return writeAll(descriptor_, bytes, static_cast<std::size_t>(count)) ? count : 0;
}

namespace {

// What the forked processes need, made before the fork: after it, this process's other threads
// are gone, so only calls that are safe in a signal handler are made.
struct JobStart {
  std::vector<int> testsEnds;  // closed in the shell, so that it sees the test close its own
  int terminal = -1;
  int commands = -1;  // the shell's, from the test
  int replies = -1;   // the shell's, to the test
  int notices = -1;   // the job's descriptor 3
  int orders = -1;    // the job's descriptor 4
  std::vector<char*> argv;
  std::vector<int> ignored;
};

// In the job, after the fork: a process group of its own, every signal at its default and let
// through but those to ignore, and its descriptors in place. Never returns.
[[noreturn]] void startJob(const JobStart& start) {
  if (setpgid(0, 0) != 0) _exit(126);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) (void)std::signal(signal, SIG_DFL);
  for (const int signal : start.ignored) (void)std::signal(signal, SIG_IGN);
  const int nothing = open("/dev/null", O_RDWR);
  if (nothing < 0 || dup2(start.terminal, 2) < 0 || dup2(nothing, 0) < 0 || dup2(nothing, 1) < 0 ||
      dup2(start.notices, 3) < 0 || dup2(start.orders, 4) < 0 || close_range(5, ~0U, 0) != 0) {
    _exit(126);
  }
  execv(start.argv[0], start.argv.data());
  _exit(127);
}

void reply(int replies, int value) {
  writeAll(replies, reinterpret_cast<const char*>(&value), sizeof value);
}

// In the shell, after the fork: the session and its terminal, the job in the foreground, then
// the test's commands until it closes them. Never returns.
[[noreturn]] void beTheShell(const JobStart& start) {
  // A shell that takes the foreground back is in the background when it asks.
  (void)std::signal(SIGTTOU, SIG_IGN);
  for (const int end : start.testsEnds) close(end);
  if (setsid() < 0 || ioctl(start.terminal, TIOCSCTTY, 0) != 0) _exit(126);
  const pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) startJob(start);
  setpgid(job, job);  // also here, so that the group exists before it is given the foreground
  tcsetpgrp(start.terminal, job);
  reply(start.replies, job);
  bool ended = false;
  char command = 0;
  while (read(start.commands, &command, 1) == 1) {
    int answer = 0;
    if (command == 'b') {
      answer = tcsetpgrp(start.terminal, getpgrp());
    } else if (command == 'w' && !ended) {
      while (waitpid(job, &answer, WUNTRACED) < 0 && errno == EINTR) {
      }
      ended = !WIFSTOPPED(answer);
    }
    reply(start.replies, answer);
  }
  if (!ended) {
    kill(job, SIGKILL);
    waitpid(job, nullptr, 0);
  }
  _exit(0);
}

// A pipe whose ends lie above the descriptors a job is given, so that putting those in place
// overwrites none of them.
std::array<int, 2> highPipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  for (int& end : ends) {
    const int high = fcntl(end, F_DUPFD_CLOEXEC, 10);
    if (high < 0) throw std::runtime_error("fcntl failed");
    close(end);
    end = high;
  }
  return ends;
}

bool readWithin(int descriptor, char* bytes, std::size_t count, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (count > 0) {
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   until - std::chrono::steady_clock::now()));
    pollfd asked{descriptor, POLLIN, 0};
    if (poll(&asked, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = read(descriptor, bytes, count);
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

TerminalJob::TerminalJob(PseudoTerminal& terminal, const std::vector<std::string>& argv,
                         const std::vector<int>& ignored) {
  const std::array<int, 2> commands = highPipe();
  const std::array<int, 2> replies = highPipe();
  const std::array<int, 2> notices = highPipe();
  const std::array<int, 2> orders = highPipe();
  JobStart start{{commands[1], replies[0], notices[0], orders[1]},
                 terminal.descriptor(),
                 commands[0],
                 replies[1],
                 notices[1],
                 orders[0],
                 {},
                 ignored};
  for (const std::string& arg : argv) start.argv.push_back(const_cast<char*>(arg.c_str()));
  start.argv.push_back(nullptr);
  shell_ = fork();
  if (shell_ < 0) throw std::runtime_error("fork failed");
  if (shell_ == 0) beTheShell(start);
  for (const int end : {commands[0], replies[1], notices[1], orders[0]}) close(end);
  toShell_ = commands[1];
  fromShell_ = replies[0];
  notices_ = notices[0];
  commands_ = orders[1];
  int job = -1;
  if (!readWithin(fromShell_, reinterpret_cast<char*>(&job), sizeof job,
                  std::chrono::seconds(30))) {
    throw std::runtime_error("the job did not start");
  }
  job_ = job;
}

TerminalJob::~TerminalJob() {
  // A shell still waiting for a job that did not change in time is freed by the job's end. One
  // that has ended is not signalled: its process number may be another's by now.
  if (!ended_) {
    int late = 0;
    const bool answered = readWithin(fromShell_, reinterpret_cast<char*>(&late), sizeof late,
                                     std::chrono::seconds(0));
    if (!answered || WIFSTOPPED(late)) kill(job_, SIGKILL);
  }
  close(toShell_);  // the shell kills the job unless it has ended, and goes
  close(commands_);
  while (waitpid(shell_, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(fromShell_);
  close(notices_);
}

void TerminalJob::signal(int signal) const { kill(job_, signal); }

void TerminalJob::tell(char command) const { writeAll(commands_, &command, 1); }

bool TerminalJob::waitForNotice(char notice, std::chrono::seconds bound) const {
  char got = 0;
  while (readWithin(notices_, &got, 1, bound)) {
    if (got == notice) return true;
  }
  return false;
}

void TerminalJob::toBackground() const { askShell('b', std::chrono::seconds(30)); }

std::optional<JobChange> TerminalJob::nextChange(std::chrono::seconds bound) {
  const std::optional<int> status = askShell('w', bound);
  if (!status) return std::nullopt;
  JobChange change;
  change.stopped = WIFSTOPPED(*status);
  if (change.stopped) change.signal = WSTOPSIG(*status);
  if (WIFEXITED(*status)) change.status = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) change.signal = WTERMSIG(*status);
  ended_ = !change.stopped;
  return change;
}

std::optional<int> TerminalJob::askShell(char command, std::chrono::seconds bound) const {
  if (!writeAll(toShell_, &command, 1)) return std::nullopt;
  int answer = 0;
  if (!readWithin(fromShell_, reinterpret_cast<char*>(&answer), sizeof answer, bound)) {
    return std::nullopt;
  }
  return answer;
}

}  // namespace zelk::testing
