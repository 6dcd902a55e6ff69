#include "tool/progress_line.h"

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "platform/thread_start.h"
#include "tool/progress_text.h"

namespace zelk {
namespace {

using Clock = std::chrono::steady_clock;

// The rate over the last five seconds: a disk that takes the first gigabytes into the page cache
// fast and then slows to its own speed is soon shown at that speed.
class RecentRate {
 public:
  void add(Clock::time_point at, std::uint64_t bytes) {
    samples_.push_back({at, bytes});
    // The oldest sample kept is the last one at least five seconds old.
    while (samples_.size() > 2 && samples_[1].at <= at - kWindow) samples_.pop_front();
  }

  std::optional<double> bytesPerSecond() const {
    if (samples_.size() < 2) return std::nullopt;
    const double seconds =
        std::chrono::duration<double>(samples_.back().at - samples_.front().at).count();
    if (seconds <= 0) return std::nullopt;
    return static_cast<double>(samples_.back().bytes - samples_.front().bytes) / seconds;
  }

 private:
  static constexpr std::chrono::seconds kWindow{5};
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  std::deque<Sample> samples_;
};

}  // namespace

ProgressLine::ProgressLine(const ProgressSettings& settings, const WriteProgress& progress)
    : settings_(settings), progress_(progress), start_(Clock::now()) {
  if (settings_.terminal == nullptr) return;
  // With no thread to spare, the run goes on without a line.
  if (std::optional<std::jthread> drawer = platform::startThread([this] { drawUntilEnded(); })) {
    drawer_ = std::move(*drawer);
  }
}

ProgressLine::~ProgressLine() { end(); }

void ProgressLine::end() {
  {
    const std::lock_guard lock(mutex_);
    if (ending_) return;
    ending_ = true;
  }
  wake_.notify_all();
  if (drawer_.joinable()) drawer_.join();
  // Only a line on the screen is erased: after Ctrl+Z and `bg` the row is the prompt's.
  if (settings_.terminal != nullptr) settings_.terminal->erase();
}

void ProgressLine::drawUntilEnded() {
  RecentRate rate;
  std::unique_lock lock(mutex_);
  for (Clock::time_point tick = start_;; tick = Clock::now() + settings_.redrawInterval) {
    if (wake_.wait_until(lock, tick, [this] { return ending_; })) return;
    const WriteFigures figures = progress_.figures();
    const Clock::time_point now = Clock::now();
    rate.add(now, figures.bytesWritten);
    if (now - start_ < settings_.threshold || !figures.planned) continue;
    drawOnce(figures, rate.bytesPerSecond());
  }
}

void ProgressLine::drawOnce(const WriteFigures& figures,
                            std::optional<double> bytesPerSecond) const {
  platform::StatusTerminal& terminal = *settings_.terminal;
  // A line as wide as the window would wrap on some terminals, and then the erasing would clear
  // only its second row.
  const std::size_t columns = terminal.columns();
  if (columns == 0 || !terminal.inForeground()) return;
  terminal.draw(progressText(figures, bytesPerSecond, columns - 1));
}

}  // namespace zelk
