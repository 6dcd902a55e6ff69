#include "platform/terminal_signals_posix.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "platform/thread_start.h"

namespace zelk::platform {
namespace {

// What wakes the thread to end: a signal whose default action is to be ignored, so that one sent
// from outside and taken here changes nothing. SIGCONT would not do: sending it throws away a
// SIGTSTP that is on its way.
constexpr int kWake = SIGURG;

bool atDefault(int signal) {
  struct sigaction now {};
  return ::sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         now.sa_handler == SIG_DFL;
}

// The signal's own default action, from this thread: SIGINT and SIGTERM end the process, and
// SIGTSTP stops all of it, this thread going on once SIGCONT continues it.
void raiseByDefault(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  (void)::sigaction(signal, &byDefault, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  (void)::raise(signal);
  // cppcheck-suppress unreachableCode ; reached once SIGCONT continues a stopped process
  (void)::pthread_sigmask(SIG_BLOCK, &just, nullptr);
}

}  // namespace

SignalThread::SignalThread(TerminalRow& row, std::function<void(int)> taken)
    : row_(row), taken_(std::move(taken)) {
  sigemptyset(&waited_);
  for (const int signal : std::array{SIGINT, SIGTERM, SIGTSTP, SIGCONT}) {
    if (atDefault(signal)) sigaddset(&waited_, signal);
  }
  sigaddset(&waited_, kWake);
}

std::unique_ptr<SignalThread> SignalThread::start(TerminalRow& row,
                                                  std::function<void(int)> taken) {
  std::unique_ptr<SignalThread> signals(new SignalThread(row, std::move(taken)));
  signals->blocked_ = ::pthread_sigmask(SIG_BLOCK, &signals->waited_, &signals->before_) == 0;
  if (!signals->blocked_) return nullptr;
  SignalThread& self = *signals;
  signals->thread_ = startThread([&self] { self.takeUntilEnded(); });
  if (!signals->thread_) return nullptr;
  return signals;
}

SignalThread::~SignalThread() {
  if (thread_) {
    ending_.store(true);
    (void)::pthread_kill(thread_->native_handle(), kWake);
    thread_->join();
  }
  if (blocked_) (void)::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void SignalThread::takeUntilEnded() {
  for (;;) {
    int signal = 0;
    if (::sigwait(&waited_, &signal) != 0) continue;
    if (signal != kWake) {
      take(signal);
    } else if (ending_.load()) {
      return;
    }
  }
}

void SignalThread::take(int signal) {
  if (signal == SIGCONT) {
    row_.continued();
  } else if (signal == SIGTSTP) {
    row_.clearWhile([] { raiseByDefault(SIGTSTP); });
  } else {
    row_.leaveForGood();
  }
  if (taken_) taken_(signal);
  if (signal == SIGINT || signal == SIGTERM) {
    raiseByDefault(signal);
    ::_exit(128 + signal);  // not reached: the default action has ended the process
  }
}

}  // namespace zelk::platform
