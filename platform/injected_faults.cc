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

struct ArmedRule {
  FaultRule rule;
  std::uint64_t uses = 0;
  std::uint64_t applied = 0;
};

// Guarded by `lock`; only ever touched while a test has armed the seam.
std::mutex lock;
std::vector<ArmedRule> rules;

bool touches(const std::optional<PackageSpan>& span, std::uint64_t offset, std::uint64_t length) {
  if (!span) return true;
  // A call of no bytes touches the byte it starts at.
  const std::uint64_t end = offset + std::max<std::uint64_t>(length, 1);
  return offset < span->to && end > span->from;
}

bool isDue(const ArmedRule& counted) {
  const FaultRule& rule = counted.rule;
  if (counted.uses < rule.first) return false;
  return rule.count == kEveryUse || counted.uses - rule.first < rule.count;
}

}  // namespace

namespace seam {

// Every rule counts the use; the first rule due decides it. What a rule runs beforehand runs
// outside the lock, as it may make calls of its own.
std::optional<Fault> armedFault(IoCall call, std::uint64_t offset, std::uint64_t length) {
  std::optional<Fault> fault;
  std::function<void()> before;
  {
    const std::lock_guard guard(lock);
    for (ArmedRule& counted : rules) {
      const FaultRule& rule = counted.rule;
      if (std::ranges::find(rule.calls, call) == rule.calls.end()) continue;
      if (!touches(rule.touching, offset, length)) continue;
      ++counted.uses;
      if (fault || !isDue(counted)) continue;
      ++counted.applied;
      fault = rule.fault;
      if (counted.uses == rule.first) before = rule.before;
    }
  }
  if (before) before();
  return fault;
}

}  // namespace seam

InjectedFaults::InjectedFaults(std::vector<FaultRule> armedRules) {
  const std::lock_guard guard(lock);
  // Two at once would each count the other's uses: a test's mistake, not a state to go on in.
  if (seam::armed.load()) std::abort();
  rules.clear();
  for (FaultRule& rule : armedRules) rules.push_back({std::move(rule)});
  seam::armed.store(true);
}

InjectedFaults::~InjectedFaults() {
  const std::lock_guard guard(lock);
  seam::armed.store(false);
  rules.clear();
}

std::uint64_t InjectedFaults::uses(std::size_t rule) const {
  const std::lock_guard guard(lock);
  return rules.at(rule).uses;
}

std::uint64_t InjectedFaults::applied(std::size_t rule) const {
  const std::lock_guard guard(lock);
  return rules.at(rule).applied;
}

Fault shortCount(std::uint64_t most) { return {0, most}; }

}  // namespace zelk::platform
