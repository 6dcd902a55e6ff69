#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/cpu_count.h"
#include "platform/refused_writes.h"
#include "platform/terminal.h"
#include "tool/run.h"

int main(int argc, char** argv) {
  zelk::platform::makeRefusedWritesFail();
  const zelk::platform::ConsoleBytes console;
  const std::vector<std::string> arguments = zelk::platform::utf8Arguments(argc, argv);
  std::vector<const char*> texts(arguments.size());
  std::ranges::transform(arguments, texts.begin(),
                         [](const std::string& argument) { return argument.c_str(); });
  const zelk::RunOptions options{
      .errShown = zelk::platform::standardErrorIsTerminal() ? zelk::TextShown::ControlBytesEscaped
                                                            : zelk::TextShown::AsStored,
      .workers = std::min(zelk::platform::usableCpuCount(), zelk::kMostWorkers),
  };
  // Held for the whole run: on Windows it keeps the console's escapes on until the end. Made
  // before any thread starts, so that every thread leaves the signals to the one that takes them.
  const std::unique_ptr<zelk::platform::StatusTerminal> terminal =
      zelk::platform::standardErrorTerminal();
  zelk::ProgressSettings progress;
  progress.terminal = terminal.get();
  return zelk::run(texts, std::cout, std::cerr, options, progress);
}
