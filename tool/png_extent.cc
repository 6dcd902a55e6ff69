#include "tool/png_extent.h"

#include <array>

namespace zelk {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 4> kEndType = {'I', 'E', 'N', 'D'};
// A chunk's length, its type and its CRC.
constexpr std::uint64_t kChunkFraming = 12;
// PNG allows chunk lengths below 2^31 only.
constexpr std::uint32_t kLargestChunkLength = 0x7FFFFFFF;

template <std::size_t width>
bool holds(ByteView bytes, std::uint64_t offset, const std::array<std::uint8_t, width>& expected) {
  for (std::size_t i = 0; i < width; ++i) {
    if (read8(bytes, offset + i) != expected[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ByteView> pngStream(ByteView area, std::uint64_t recordedSize) {
  if (recordedSize > area.size()) return std::nullopt;
  const ByteView image = area.first(recordedSize);
  if (!holds(image, 0, kSignature)) return std::nullopt;
  // Each step moves on by 12 bytes at least, so the walk ends within the recorded size.
  for (std::uint64_t at = kSignature.size();;) {
    const std::optional<std::uint32_t> length = read32be(image, at);
    if (!length || *length > kLargestChunkLength) return std::nullopt;
    const std::uint64_t chunkSize = kChunkFraming + *length;
    if (!fitsInside(image.size(), at, chunkSize)) return std::nullopt;
    if (holds(image, at + 4, kEndType)) {
      if (*length != 0) return std::nullopt;  // IEND holds no data
      return image.first(at + chunkSize);
    }
    at += chunkSize;
  }
}

}  // namespace zelk
