// Bounds-checked reads of the package's big- and little-endian fields.
//
// The format mixes byte orders from field to field, so every multi-byte value is assembled from
// single bytes in the order its field uses; memory is never reinterpreted. Each read first checks
// that the whole field lies inside the buffer and yields nothing when it does not.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace zelk {

using ByteView = std::span<const std::uint8_t>;

// True when `length` bytes from `offset` lie wholly inside a buffer of `size` bytes.
// Written as two comparisons so that no sum can wrap, whatever the offset.
constexpr bool fitsInside(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
  return offset <= size && length <= size - offset;
}

namespace byte_order_detail {

// Assembles `width` bytes most significant first (big-endian) or last (little-endian). Defined
// here so that a field of fixed width and order, read for each of millions of slots, compiles to
// its bounds test and a few loads.
inline std::optional<std::uint32_t> readUnsigned(ByteView bytes, std::uint64_t offset,
                                                 unsigned width, bool bigEndian) {
  if (!fitsInside(bytes.size(), offset, width)) return std::nullopt;
  const std::uint8_t* field = bytes.data() + offset;
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const unsigned byteIndex = bigEndian ? i : width - 1 - i;
    value = (value << 8) | field[byteIndex];
  }
  return value;
}

inline std::optional<std::uint16_t> narrow16(std::optional<std::uint32_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace byte_order_detail

inline std::optional<std::uint8_t> read8(ByteView bytes, std::uint64_t offset) {
  if (!fitsInside(bytes.size(), offset, 1)) return std::nullopt;
  return bytes[offset];
}

inline std::optional<std::uint16_t> read16be(ByteView bytes, std::uint64_t offset) {
  return byte_order_detail::narrow16(byte_order_detail::readUnsigned(bytes, offset, 2, true));
}

inline std::optional<std::uint16_t> read16le(ByteView bytes, std::uint64_t offset) {
  return byte_order_detail::narrow16(byte_order_detail::readUnsigned(bytes, offset, 2, false));
}

inline std::optional<std::uint32_t> read24be(ByteView bytes, std::uint64_t offset) {
  return byte_order_detail::readUnsigned(bytes, offset, 3, true);
}

inline std::optional<std::uint32_t> read24le(ByteView bytes, std::uint64_t offset) {
  return byte_order_detail::readUnsigned(bytes, offset, 3, false);
}

inline std::optional<std::uint32_t> read32be(ByteView bytes, std::uint64_t offset) {
  return byte_order_detail::readUnsigned(bytes, offset, 4, true);
}

}  // namespace zelk
