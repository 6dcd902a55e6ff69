// A whole run of the command line in-process, with faults of platform/injected_faults.h armed
// for it. Header-only: it calls the tool's own `run`, which only the test executables link.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/injected_faults.h"
#include "tool/run.h"

namespace zelk::testing {

struct RefusedRun {
  std::string out;
  std::string err;
  int status = -1;
  std::vector<std::uint64_t> applied;  // how many uses each rule failed
};

// `err` is where standard error goes: a terminal's stream for a progress line.
inline RefusedRun runRefusing(const std::vector<std::string>& args,
                              std::vector<platform::FaultRule> rules,
                              const RunOptions& options = {}, const ProgressSettings& progress = {},
                              std::ostream* err = nullptr) {
  const std::size_t ruleCount = rules.size();
  const platform::InjectedFaults faults(std::move(rules));
  std::vector<const char*> argv(args.size());
  std::ranges::transform(args, argv.begin(), [](const std::string& arg) { return arg.c_str(); });
  std::ostringstream outStream;
  std::ostringstream errStream;
  RefusedRun result;
  result.status = run(argv, outStream, err != nullptr ? *err : errStream, options, progress);
  result.out = outStream.str();
  result.err = errStream.str();
  result.applied.resize(ruleCount);
  for (std::size_t rule = 0; rule < ruleCount; ++rule) result.applied[rule] = faults.applied(rule);
  return result;
}

}  // namespace zelk::testing
