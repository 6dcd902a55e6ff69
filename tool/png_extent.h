// The PNG stream inside a header's image area. The recorded size may run past the stream (the
// area is zero after it), so the stream is found by its structure: the 8-byte signature, then
// chunks of a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, walked by their
// lengths up to the IEND chunk. Nothing of the stream is decoded and no CRC is checked.
#pragma once

#include <cstdint>
#include <optional>

#include "stfs/byte_order.h"

namespace zelk {

// The bytes of `area` from its start through the end of the IEND chunk, when the signature is
// there and IEND ends within the first `recordedSize` bytes; nothing ("not a PNG") otherwise, and
// for a recorded size larger than the area.
std::optional<ByteView> pngStream(ByteView area, std::uint64_t recordedSize);

}  // namespace zelk
