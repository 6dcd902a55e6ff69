#include <unistd.h>

#include "platform/terminal.h"

namespace zelk::platform {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace zelk::platform
