// A seam for tests: make one open of a file or folder in the output tree fail as if the process
// had run out of handles, at a point the test chooses, since a real descriptor limit shows its
// fault only in some runs.
#pragma once

#include <cstdint>

namespace zelk::platform {

// Counting from the next open beneath the output tree (the output folder's own, each folder's,
// each file's), the `n`-th one fails out of handles, once; 0 turns the seam off.
void refuseOpenNumber(std::uint64_t n);

// For the output tree's twins: true when this open is the one to refuse.
bool openIsRefused();

}  // namespace zelk::platform
