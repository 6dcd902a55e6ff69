#include <iostream>

#include "platform/terminal.h"
#include "tool/run.h"

int main(int argc, char** argv) {
  const std::size_t count = argc > 0 ? static_cast<std::size_t>(argc) - 1 : 0;
  const zelk::TextShown errShown = zelk::platform::standardErrorIsTerminal()
                                       ? zelk::TextShown::ControlBytesEscaped
                                       : zelk::TextShown::AsStored;
  return zelk::run({argv + (argc > 0 ? 1 : 0), count}, std::cout, std::cerr, errShown);
}
