#include <algorithm>
#include <iostream>

#include "platform/cpu_count.h"
#include "platform/terminal.h"
#include "tool/run.h"

int main(int argc, char** argv) {
  const std::size_t count = argc > 0 ? static_cast<std::size_t>(argc) - 1 : 0;
  zelk::ExtractOptions options;
  options.errShown = zelk::platform::standardErrorIsTerminal()
                         ? zelk::TextShown::ControlBytesEscaped
                         : zelk::TextShown::AsStored;
  options.workers = std::min(zelk::platform::usableCpuCount(), zelk::kMostWorkers);
  return zelk::run({argv + (argc > 0 ? 1 : 0), count}, std::cout, std::cerr, options);
}
