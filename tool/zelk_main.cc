#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_sink.h"
#include "platform/command_line.h"
#include "platform/cpu_count.h"
#include "platform/refused_writes.h"
#include "platform/terminal.h"
#include "tool/zelk_run.h"

int main(int argc, char** argv) {
  zelk::platform::makeRefusedWritesFail();
  const zelk::platform::ConsoleBytes console;
  const std::vector<std::string> arguments = zelk::platform::utf8Arguments(argc, argv);
  std::vector<const char*> texts(arguments.size());
  std::ranges::transform(arguments, texts.begin(),
                         [](const std::string& argument) { return argument.c_str(); });
  const auto shownOn = [](bool terminal) {
    return terminal ? zelk::TextShown::ControlBytesEscaped : zelk::TextShown::AsStored;
  };
  zelk::ZelkOptions options{
      .outShown = shownOn(zelk::platform::standardOutputIsTerminal()),
      .errShown = shownOn(zelk::platform::standardErrorIsTerminal()),
  };
  // Only `extract` writes files, draws a progress line and takes the terminal's signals for it.
  // The terminal is made before any thread starts, so that every thread leaves the signals to
  // the one that takes them, and held for the whole run.
  std::unique_ptr<zelk::platform::StatusTerminal> terminal;
  const std::unique_ptr<zelk::platform::ByteSink> contents = zelk::platform::standardOutputBytes();
  if (!arguments.empty() && arguments[0] == "extract") {
    terminal = zelk::platform::standardErrorTerminal();
    options.extract.workers = std::min(zelk::platform::usableCpuCount(), zelk::kMostWorkers);
    options.extract.progress.terminal = terminal.get();
    options.extract.contents = contents.get();
  }
  return zelk::runZelk(texts, std::cout, std::cerr, options);
}
