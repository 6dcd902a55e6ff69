// The header fields the reader uses, as a package holds them (stfs/layout.h), and what follows
// from them.
#pragma once

#include <cstdint>

#include "stfs/byte_order.h"

namespace zelk {

struct PackageHeader {
  std::uint32_t headerSize = 0;
  std::uint32_t titleId = 0;
  std::uint8_t blockSeparation = 0;
  std::uint32_t fileTableBlockCount = 0;   // 16-bit in the package
  std::uint32_t fileTableBlockNumber = 0;  // 24-bit
  // headerSize rounded up to a block; 64-bit so that a headerSize near 2^32 rounds up past the
  // package instead of wrapping to 0.
  std::uint64_t firstBlockOffset = 0;
  // 1 when each hash table has two copies, which then take two blocks of the numbering each.
  std::int32_t tableShift = 0;
};

// True when the bytes begin with one of the magics.
bool hasMagic(ByteView bytes);

// The fields, read from the package's first block (or as much of it as `bytes` holds: a field
// not wholly inside reads as 0).
PackageHeader readPackageHeader(ByteView bytes);

}  // namespace zelk
