// Writes that the system refuses end as failed calls, never as the death of the process, so that
// the tool can say what failed: a write past the file-size limit, or to a pipe whose reader has
// gone (standard output among them).
#pragma once

namespace zelk::platform {

// For the whole run, from the start of main.
void makeRefusedWritesFail();

}  // namespace zelk::platform
