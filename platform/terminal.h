// Whether a console stream is a terminal, where control bytes in a line would act instead of
// showing.
#pragma once

namespace zelk::platform {

bool standardErrorIsTerminal();

}  // namespace zelk::platform
