/*
 * Decodes a fixed-size field of big-endian UTF-16 into UTF-8, one code point at a time, joining
 * surrogate pairs on the way.
 */
#include "stfs/header_text.h"

#include "platform/utf8.h"

namespace zelk {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string readUtf16BeText(ByteView field) {
  std::string text;
  for (std::uint64_t at = 0;; at += 2) {
    const std::optional<std::uint16_t> unit = read16be(field, at);
    if (!unit || *unit == 0) break;
    char32_t codePoint = *unit;
    if (isHighSurrogate(*unit)) {
      const std::optional<std::uint16_t> low = read16be(field, at + 2);
      if (low && isLowSurrogate(*low)) {
        const char32_t highBits = static_cast<char32_t>(*unit) - 0xD800u;
        const char32_t lowBits = static_cast<char32_t>(*low) - 0xDC00u;
        // For the pair D83D DE00, highBits is 0x3D and lowBits 0x200, so the sum is 0x10000 +
        // 0xF400 + 0x200 = 0x1F600.
        codePoint = 0x10000u + (highBits << 10) + lowBits;
        at += 2;
      } else {
        // The position stays on the high surrogate, so the unit after it is still decoded in its
        // own turn.
        codePoint = kReplacement;
      }
    } else if (isLowSurrogate(*unit)) {
      codePoint = kReplacement;
    }
    platform::appendUtf8(codePoint, text);
  }
  return text;
}

}  // namespace zelk
