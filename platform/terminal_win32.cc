#include <windows.h>

#include "platform/terminal.h"

namespace zelk::platform {

// A console, not merely a character device: _isatty says yes for NUL as well.
bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace zelk::platform
