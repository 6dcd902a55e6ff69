// The progress line: while a long run writes its files, one status line on the terminal that
// standard error is, redrawn by a thread of its own from the counts the writers keep, and gone
// again before the run prints anything else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "extract/write_progress.h"
#include "platform/terminal.h"

namespace zelk {

struct ProgressSettings {
  platform::StatusTerminal* terminal = nullptr;  // none: no line, and nothing is counted
  // A run over sooner shows no line at all.
  std::chrono::milliseconds threshold{1000};
  std::chrono::milliseconds redrawInterval{100};
};

class ProgressLine {
 public:
  // Starts the drawing thread when there is a terminal; the threshold counts from now.
  ProgressLine(const ProgressSettings& settings, const WriteProgress& progress);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Stops the drawing and erases the line if one is shown; nothing is drawn afterwards.
  void end();

 private:
  void drawUntilEnded();
  void drawOnce(const WriteFigures& figures, std::optional<double> bytesPerSecond) const;

  ProgressSettings settings_;
  const WriteProgress& progress_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;  // guarded by mutex_
  std::jthread drawer_;
};

}  // namespace zelk
