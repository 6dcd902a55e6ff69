#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/command_line.h"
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
  const zelk::ZelkOptions options{
      .outShown = shownOn(zelk::platform::standardOutputIsTerminal()),
      .errShown = shownOn(zelk::platform::standardErrorIsTerminal()),
  };
  return zelk::runZelk(texts, std::cout, std::cerr, options);
}
