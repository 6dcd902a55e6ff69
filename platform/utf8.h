// UTF-8, decoded in one place for every use: names and arguments that must be well-formed, the
// characters a console line shows, and case folding.
//
// Well-formed in the sense of the Unicode standard: no stray continuation byte, truncated
// sequence, overlong form, encoded surrogate or value above U+10FFFF. What is not well-formed is
// never decoded, so that no two byte strings can stand for one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::platform {

// The character that a text begins with.
struct Utf8Character {
  char32_t codePoint = 0;
  // The bytes of its sequence, one to four; 0 when the text is empty or its first byte begins no
  // well-formed sequence.
  std::size_t length = 0;
};

Utf8Character decodeUtf8(std::string_view text);

bool isWellFormedUtf8(std::string_view text);

// Appends the sequence of a Unicode scalar value (no surrogate, nothing above U+10FFFF).
void appendUtf8(char32_t codePoint, std::string& out);

// The bytes that one U+FFFD stands for when `text` begins with no well-formed sequence, in the
// Unicode standard's practice of maximal subparts: the longest start of `text` that begins some
// well-formed sequence, or else its first byte alone. So a truncated sequence is one
// replacement, and each byte that could begin or continue nothing is one of its own. 0 when
// `text` is empty.
std::size_t maximalSubpartLength(std::string_view text);

}  // namespace zelk::platform
