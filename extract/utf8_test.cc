/*
 * Runs one table of byte strings through both the validator and the conversion to path text, so
 * the two cannot disagree on a case unnoticed. Each row holds the bytes and the verdict expected.
 * The first test compares the verdict; the second also requires accepted bytes to come back
 * unchanged and rejected ones to give no value.
 */
#include "extract/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

using namespace std::string_literals;

struct Utf8Case {
  const char* label;
  // A std::string built from an s literal keeps its length, so "a\0b"s holds three bytes where a
  // plain C string would end at the zero. Letters after a hex escape must not be hex digits, since
  // the escape would take them in; hence the y and z.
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
    // The trace adds the label to a failure's message, as the loop shares the same assertion lines
    // among all rows.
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
      // Fatal, because the next line dereferences the optional; a failure here ends the test and
      // leaves the remaining rows unchecked.
      ASSERT_TRUE(converted.has_value());
      EXPECT_EQ(*converted, c.bytes);
    } else {
      EXPECT_FALSE(converted.has_value());
    }
  }
}

}  // namespace
}  // namespace zelk
