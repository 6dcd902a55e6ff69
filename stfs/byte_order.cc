/*
 * Turns one to four bytes at a given offset into an unsigned integer, or into nullopt when the
 * field does not fit in the view. The multi-byte readers only choose a width and a byte order; one
 * shared loop does the bounds test and the assembly, and 16-bit results are narrowed afterwards.
 */
#include "stfs/byte_order.h"

namespace zelk {
namespace {

// Assembles `width` bytes most significant first (big-endian) or last (little-endian).
std::optional<std::uint32_t> readUnsigned(ByteView bytes, std::uint64_t offset, unsigned width,
                                          bool bigEndian) {
  // Must precede the pointer arithmetic below, since the offset may be any 64-bit value.
  if (!fitsInside(bytes.size(), offset, width)) return std::nullopt;
  const std::uint8_t* field = bytes.data() + offset;
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const unsigned byteIndex = bigEndian ? i : width - 1 - i;
    // Bytes 81 F2 93 give 0x81F293 big-endian; little-endian starts at index 2 and gives 0x93F281.
    value = (value << 8) | field[byteIndex];
  }
  return value;
}

std::optional<std::uint16_t> narrow16(std::optional<std::uint32_t> value) {
  if (!value) return std::nullopt;
  // Loses nothing: both callers read two bytes, so the value is at most 0xFFFF.
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

std::optional<std::uint8_t> read8(ByteView bytes, std::uint64_t offset) {
  if (!fitsInside(bytes.size(), offset, 1)) return std::nullopt;
  return bytes[offset];
}

std::optional<std::uint16_t> read16be(ByteView bytes, std::uint64_t offset) {
  return narrow16(readUnsigned(bytes, offset, 2, true));
}

std::optional<std::uint16_t> read16le(ByteView bytes, std::uint64_t offset) {
  return narrow16(readUnsigned(bytes, offset, 2, false));
}

std::optional<std::uint32_t> read24be(ByteView bytes, std::uint64_t offset) {
  return readUnsigned(bytes, offset, 3, true);
}

std::optional<std::uint32_t> read24le(ByteView bytes, std::uint64_t offset) {
  return readUnsigned(bytes, offset, 3, false);
}

std::optional<std::uint32_t> read32be(ByteView bytes, std::uint64_t offset) {
  return readUnsigned(bytes, offset, 4, true);
}

}  // namespace zelk
