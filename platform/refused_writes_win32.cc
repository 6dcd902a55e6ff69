#include "platform/refused_writes.h"

namespace zelk::platform {

// Windows has neither signal: a write to a pipe whose reader has gone fails with ERROR_NO_DATA,
// and there is no file-size limit.
void makeRefusedWritesFail() {}

}  // namespace zelk::platform
