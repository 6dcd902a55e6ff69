#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_rules.h"

namespace zelk::platform {
namespace {

using namespace std::string_literals;

struct Utf8Case {
  const char* label;
  std::string bytes;
  bool wellFormed;
};

// Each form at the edges of its range, and every way a sequence can go wrong, alone and inside
// otherwise good text so that a check that only looks at the first or last byte shows.
const std::vector<Utf8Case> kCases = {
    {"empty", ""s, true},
    {"ascii", "save.dat"s, true},
    {"U+0000 inside the text", "a\0b"s, true},
    {"U+007F", "\x7F"s, true},
    {"U+0080, lowest two-byte", "\xC2\x80"s, true},
    {"U+07FF, highest two-byte", "\xDF\xBF"s, true},
    {"U+0800, lowest three-byte", "\xE0\xA0\x80"s, true},
    {"U+D7FF, just below the surrogates", "\xED\x9F\xBF"s, true},
    {"U+E000, just above the surrogates", "\xEE\x80\x80"s, true},
    {"U+FFFF, highest three-byte", "\xEF\xBF\xBF"s, true},
    {"U+10000, lowest four-byte", "\xF0\x90\x80\x80"s, true},
    {"U+10FFFF, highest code point", "\xF4\x8F\xBF\xBF"s, true},
    {"mixed forms", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"s, true},

    {"stray continuation byte", "\x80"s, false},
    {"stray continuation byte inside", "ab\xBFyz"s, false},
    {"two-byte truncated at end", "a\xC3"s, false},
    {"three-byte truncated at end", "a\xE2\x82"s, false},
    {"four-byte truncated at end", "a\xF0\x9F\x98"s, false},
    {"two-byte truncated in the middle", "\xC3z"s, false},
    {"three-byte truncated in the middle", "\xE2\x82z"s, false},
    {"four-byte truncated in the middle", "\xF0\x9F\x98z"s, false},
    {"lead byte followed by a lead byte", "\xE2\xC3\xA9"s, false},
    {"overlong U+0000, C0 80", "\xC0\x80"s, false},
    {"overlong U+007F, C1 BF", "\xC1\xBF"s, false},
    {"overlong U+0000, E0 80 80", "\xE0\x80\x80"s, false},
    {"overlong U+07FF, E0 9F BF", "\xE0\x9F\xBF"s, false},
    {"overlong U+0000, F0 80 80 80", "\xF0\x80\x80\x80"s, false},
    {"overlong U+FFFF, F0 8F BF BF", "\xF0\x8F\xBF\xBF"s, false},
    {"lowest surrogate, ED A0 80", "\xED\xA0\x80"s, false},
    {"highest surrogate, ED BF BF", "\xED\xBF\xBF"s, false},
    {"U+110000, F4 90 80 80", "\xF4\x90\x80\x80"s, false},
    {"lead F5", "\xF5\x80\x80\x80"s, false},
    {"byte FF", "a\xFF"s, false},
    {"byte FE", "\xFEyz"s, false},
    {"ill-formed after good text", "\xC3\xA9\xED\xA0\x80"s, false},
};

TEST(Utf8, WellFormedness) {
  for (const Utf8Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isWellFormedUtf8(c.bytes), c.wellFormed);
  }
}

// Path text is the same bytes: nothing replaced, nothing dropped, a zero byte kept.
TEST(Utf8, ToPathTextKeepsTheBytesOrYieldsNothing) {
  for (const Utf8Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const auto converted = toPathText(c.bytes);
    if (c.wellFormed) {
      ASSERT_TRUE(converted.has_value());
      EXPECT_EQ(*converted, c.bytes);
    } else {
      EXPECT_FALSE(converted.has_value());
    }
  }
}

// Every well-formed sequence decodes to its code point; every ill-formed one to nothing at all,
// so that no text is ever read as another character than the one it spells.
TEST(Utf8, DecodesTheFirstCharacter) {
  struct Case {
    const char* label;
    std::string bytes;
    char32_t codePoint;
    std::size_t length;  // 0: nothing decoded
  };
  const std::vector<Case> cases = {
      {"empty", ""s, 0, 0},
      {"U+0000", "\0z"s, 0, 1},
      {"U+007F", "\x7Fz"s, 0x7F, 1},
      {"U+0080", "\xC2\x80z"s, 0x80, 2},
      {"U+07FF", "\xDF\xBF"s, 0x7FF, 2},
      {"U+0800", "\xE0\xA0\x80"s, 0x800, 3},
      {"U+D7FF", "\xED\x9F\xBF"s, 0xD7FF, 3},
      {"U+E000", "\xEE\x80\x80"s, 0xE000, 3},
      {"U+202E", "\xE2\x80\xAEtxt"s, 0x202E, 3},
      {"U+FFFF", "\xEF\xBF\xBF"s, 0xFFFF, 3},
      {"U+10000", "\xF0\x90\x80\x80"s, 0x10000, 4},
      {"U+1F600", "\xF0\x9F\x98\x80"s, 0x1F600, 4},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF"s, 0x10FFFF, 4},
      {"stray continuation byte", "\x80"s, 0, 0},
      {"truncated", "\xE2\x82"s, 0, 0},
      {"lead byte, then a lead byte", "\xC3\xC3\xA9"s, 0, 0},
      {"overlong A, C1 81", "\xC1\x81"s, 0, 0},
      {"overlong A, E0 81 81", "\xE0\x81\x81"s, 0, 0},
      {"overlong A, F0 80 81 81", "\xF0\x80\x81\x81"s, 0, 0},
      {"surrogate U+D800", "\xED\xA0\x80"s, 0, 0},
      {"U+110000", "\xF4\x90\x80\x80"s, 0, 0},
      {"lead F5", "\xF5\x80\x80\x80"s, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Utf8Character decoded = decodeUtf8(c.bytes);
    EXPECT_EQ(decoded.length, c.length);
    if (c.length != 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(decoded.codePoint),
                static_cast<std::uint32_t>(c.codePoint));
    }
  }
}

// Encoding gives back the very bytes decoding took, at each length's edges.
TEST(Utf8, EncodesWhatItDecodes) {
  for (const Utf8Case& c : kCases) {
    if (!c.wellFormed) continue;
    SCOPED_TRACE(c.label);
    std::string encoded;
    for (std::string_view text = c.bytes; !text.empty();) {
      const Utf8Character decoded = decodeUtf8(text);
      ASSERT_NE(decoded.length, 0u);
      appendUtf8(decoded.codePoint, encoded);
      text.remove_prefix(decoded.length);
    }
    EXPECT_EQ(encoded, c.bytes);
  }
}

}  // namespace
}  // namespace zelk::platform
