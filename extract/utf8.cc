/*
 * Decides whether bytes are strict UTF-8 by looking up each lead byte's length and allowed
 * second-byte range, then checking the rest of the sequence against them. wellFormedSequenceLength
 * judges only the front of a text, and isWellFormedUtf8 repeats it until the text is used up.
 * toPathText rests on that answer, while toFileSystemPath checks nothing itself and expects text
 * that has already passed.
 */
#include "extract/utf8.h"

#include <cstdint>

namespace zelk {
namespace {

struct SequenceRule {
  std::size_t length;
  std::uint8_t secondLow;  // the lead byte narrows only the second byte's range
  std::uint8_t secondHigh;
};

// The well-formed sequences of the Unicode standard, by lead byte; length 0 means ill-formed.
constexpr SequenceRule ruleFor(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  // ED lies in this range too, so its narrower rule must come first; otherwise the surrogate ED A0
  // 80 would pass.
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};  // no overlong forms
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

bool isContinuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

std::size_t wellFormedSequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const SequenceRule rule = ruleFor(static_cast<std::uint8_t>(text[0]));
  // Comparing with the size first keeps the reads below in bounds: E2 82 needs three bytes, has
  // two, and yields 0.
  if (rule.length == 0 || rule.length > text.size()) return 0;
  if (rule.length > 1) {
    const auto second = static_cast<std::uint8_t>(text[1]);
    if (second < rule.secondLow || second > rule.secondHigh) return 0;
    for (std::size_t i = 2; i < rule.length; ++i) {
      if (!isContinuation(static_cast<std::uint8_t>(text[i]))) return 0;
    }
  }
  return rule.length;
}

bool isWellFormedUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = wellFormedSequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::optional<std::string> toPathText(std::string_view utf8) {
  if (!isWellFormedUtf8(utf8)) return std::nullopt;
  return std::string(utf8);
}

std::filesystem::path toFileSystemPath(std::string_view pathText) {
  return std::filesystem::path(std::u8string(pathText.begin(), pathText.end()));
}

}  // namespace zelk
