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

std::optional<std::uint8_t> read8(ByteView bytes, std::uint64_t offset);
std::optional<std::uint16_t> read16be(ByteView bytes, std::uint64_t offset);
std::optional<std::uint16_t> read16le(ByteView bytes, std::uint64_t offset);
std::optional<std::uint32_t> read24be(ByteView bytes, std::uint64_t offset);
std::optional<std::uint32_t> read24le(ByteView bytes, std::uint64_t offset);
std::optional<std::uint32_t> read32be(ByteView bytes, std::uint64_t offset);

}  // namespace zelk
