// The signals that end or stop a run, taken while a line can be drawn by one thread of their own
// with sigwait rather than by a handler. A handler runs on whichever thread the signal lands on,
// between any two of its steps, and may only do what is safe there: it can neither keep the
// drawing thread from writing after its erasing nor give up on a write that would wait.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/terminal_row.h"

namespace zelk::platform {

class SignalThread {
 public:
  // Blocks SIGINT, SIGTERM, SIGTSTP and SIGCONT (those at their default actions; one the
  // process was started to ignore stays ignored) in the calling thread, and so in every thread
  // it starts from then on, and starts the thread that takes them; none, with the mask as it
  // was, when the system has no thread to give. Called before any other thread starts, since
  // one started earlier would still meet the signals' default actions.
  static std::unique_ptr<SignalThread> start(TerminalRow& row, std::function<void(int)> taken);
  // Ends the thread, then gives the calling thread its mask back, and with it any of the signals
  // that came meanwhile. On the thread that started it, once every other thread has ended.
  ~SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

 private:
  SignalThread(TerminalRow& row, std::function<void(int)> taken);
  void takeUntilEnded();
  void take(int signal);

  TerminalRow& row_;
  std::function<void(int)> taken_;
  sigset_t waited_{};
  sigset_t before_{};
  bool blocked_ = false;
  std::atomic<bool> ending_ = false;
  std::optional<std::jthread> thread_;
};

}  // namespace zelk::platform
