/*
 * Decodes, checks, measures and encodes UTF-8. The reading side rests on one table, ruleFor, which
 * maps a lead byte to its sequence length and the range its second byte may take. decodeUtf8 and
 * maximalSubpartLength walk a sequence by that rule alike, but the first yields nothing on a
 * misfit while the second reports how far it got. isWellFormedUtf8 repeats decodeUtf8 until the
 * text is used up.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace zelk::platform {
namespace {

struct SequenceRule {
  std::size_t length;
  std::uint8_t leadBits;   // the bits of the lead byte that belong to the code point
  std::uint8_t secondLow;  // the lead byte narrows only the second byte's range
  std::uint8_t secondHigh;
};

// The well-formed sequences of the Unicode standard, by lead byte; length 0 means ill-formed.
constexpr SequenceRule ruleFor(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0x7F, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x1F, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0x0F, 0xA0, 0xBF};  // no overlong forms
  if (lead == 0xED) return {3, 0x0F, 0x80, 0x9F};  // no surrogates
  // E0 and ED also lie in this range, so their narrower rules must be tested above; otherwise E0
  // 80 80 would pass as an overlong U+0000.
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x0F, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x07, 0x90, 0xBF};  // no overlong forms
  if (lead == 0xF4) return {4, 0x07, 0x80, 0x8F};  // nothing above U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x07, 0x80, 0xBF};
  return {0, 0, 0, 0};
}

bool isContinuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

Utf8Character decodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<std::uint8_t>(text[0]);
  const SequenceRule rule = ruleFor(lead);
  // The size test keeps the loop below from reading past the end of a truncated sequence.
  if (rule.length == 0 || rule.length > text.size()) return {};
  auto codePoint = static_cast<char32_t>(lead & rule.leadBits);
  for (std::size_t i = 1; i < rule.length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[i]);
    const bool fits =
        i == 1 ? next >= rule.secondLow && next <= rule.secondHigh : isContinuation(next);
    if (!fits) return {};
    // Each continuation byte adds six low bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  return {codePoint, rule.length};
}

bool isWellFormedUtf8(std::string_view text) {
  while (!text.empty()) {
    if (static_cast<std::uint8_t>(text[0]) < 0x80) {  // the common case, decoded at a glance
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = decodeUtf8(text).length;
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void appendUtf8(char32_t codePoint, std::string& out) {
  const auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  const std::uint32_t c = codePoint;
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0u | (c >> 6));
    put(0x80u | (c & 0x3Fu));
  } else if (c < 0x10000) {
    put(0xE0u | (c >> 12));
    put(0x80u | ((c >> 6) & 0x3Fu));
    put(0x80u | (c & 0x3Fu));
  } else {
    put(0xF0u | (c >> 18));
    put(0x80u | ((c >> 12) & 0x3Fu));
    put(0x80u | ((c >> 6) & 0x3Fu));
    put(0x80u | (c & 0x3Fu));
  }
}

std::size_t maximalSubpartLength(std::string_view text) {
  if (text.empty()) return 0;
  const SequenceRule rule = ruleFor(static_cast<std::uint8_t>(text[0]));
  // An ill-formed lead has rule length 0, so the loop never runs and the byte counts alone. F0 80
  // also stops at 1, since F0 wants 90 or more next.
  std::size_t length = 1;
  while (length < rule.length && length < text.size()) {
    const auto next = static_cast<std::uint8_t>(text[length]);
    const bool fits =
        length == 1 ? next >= rule.secondLow && next <= rule.secondHigh : isContinuation(next);
    if (!fits) break;
    ++length;
  }
  return length;
}

}  // namespace zelk::platform
