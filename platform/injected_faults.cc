#include "platform/injected_faults.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace zelk::platform {

namespace seam {
std::atomic<bool> armed = false;
}  // namespace seam

namespace {

// Guards the armed faults' counts, and which faults are armed.
std::mutex lock;
InjectedFaults* armedFaults = nullptr;

bool touches(const std::optional<PackageSpan>& span, std::uint64_t offset, std::uint64_t length) {
  if (!span) return true;
  // A call of no bytes touches the byte it starts at.
  const std::uint64_t end = offset + std::max<std::uint64_t>(length, 1);
  return offset < span->to && end > span->from;
}

bool isDue(const FaultRule& rule, std::uint64_t use) {
  if (use < rule.first) return false;
  return rule.count == kEveryUse || use - rule.first < rule.count;
}

}  // namespace

// Every rule counts the use; the first rule due decides it. What a rule runs beforehand runs
// outside the lock, as it may make calls of its own.
std::optional<Fault> seamFault(IoCall call, std::uint64_t offset, std::uint64_t length) {
  std::optional<Fault> fault;
  std::function<void()> before;
  {
    const std::lock_guard guard(lock);
    if (armedFaults == nullptr) return std::nullopt;
    InjectedFaults& faults = *armedFaults;
    for (std::size_t i = 0; i < faults.rules_.size(); ++i) {
      const FaultRule& rule = faults.rules_[i];
      if (std::ranges::find(rule.calls, call) == rule.calls.end()) continue;
      if (!touches(rule.touching, offset, length)) continue;
      const std::uint64_t use = ++faults.uses_[i];
      if (fault || !isDue(rule, use)) continue;
      ++faults.applied_[i];
      fault = rule.fault;
      if (use == rule.first) before = rule.before;
    }
  }
  if (before) before();
  return fault;
}

InjectedFaults::InjectedFaults(std::vector<FaultRule> rules)
    : rules_(std::move(rules)), uses_(rules_.size(), 0), applied_(rules_.size(), 0) {
  const std::lock_guard guard(lock);
  // Two at once would each count the other's uses: a test's mistake, not a state to go on in.
  if (armedFaults != nullptr) std::abort();
  armedFaults = this;
  seam::armed.store(true);
}

InjectedFaults::~InjectedFaults() {
  const std::lock_guard guard(lock);
  seam::armed.store(false);
  armedFaults = nullptr;
}

std::uint64_t InjectedFaults::uses(std::size_t rule) const {
  const std::lock_guard guard(lock);
  return uses_.at(rule);
}

std::uint64_t InjectedFaults::applied(std::size_t rule) const {
  const std::lock_guard guard(lock);
  return applied_.at(rule);
}

Fault shortCount(std::uint64_t most) { return {0, most}; }

}  // namespace zelk::platform
