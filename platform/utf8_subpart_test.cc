/*
 * Checks maximalSubpartLength in two ways: a table of short texts, each with its expected length,
 * and a walk over a mixed string that pairs it with decodeUtf8 the way a replacing decoder would.
 * In the walk decodeUtf8 is asked first, and the subpart length is taken only where it yields
 * length 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"

namespace zelk::platform {
namespace {

TEST(MaximalSubpartLength, OneReplacementCoversWhatCouldStillHaveBeenACharacter) {
  struct Case {
    const char* what;
    std::string_view text;
    std::size_t length;
  };
  // Literals with an A after an escape are split in two, because a hex escape takes every hex
  // digit that follows and would swallow the A.
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"stray continuation byte", "\x80", 1},
      {"lead byte that begins no sequence", "\xC0\x80", 1},
      {"lead byte above F4", "\xF5\x80\x80\x80", 1},
      {"FF", "\xFF", 1},
      {"two-byte sequence cut at the end", "\xC3", 1},
      {"three-byte sequence cut at the end", "\xE2\x82", 2},
      {"three-byte sequence cut by ASCII",
       "\xE2\x82"
       "A",
       2},
      {"four-byte sequence cut at the end", "\xF0\x9F\x98", 3},
      {"four-byte sequence cut after two",
       "\xF1\x80"
       "A",
       2},
      {"overlong three-byte form: E0 takes A0 and up", "\xE0\x80\x80", 1},
      {"overlong four-byte form: F0 takes 90 and up", "\xF0\x80\x80\x80", 1},
      {"encoded surrogate: ED takes up to 9F", "\xED\xA0\x80", 1},
      {"above U+10FFFF: F4 takes up to 8F", "\xF4\x90\x80\x80", 1},
      {"the highest second byte ED allows", "\xED\x9F", 2},
      {"the highest second byte F4 allows", "\xF4\x8F\xBF", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(maximalSubpartLength(c.text), c.length);
  }
}

// The example of the Unicode standard's chapter 3 (U+FFFD substitution of maximal subparts):
// a, then three replacements for F1 80 80, E1 80 and C2, b, one for 80, c, one each for 80 and
// BF, d.
TEST(MaximalSubpartLength, CutsTheStandardsExampleWhereItDoes) {
  const std::string_view text = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";
  std::vector<std::size_t> lengths;
  std::vector<bool> replaced;
  // The step reads the length that the body has just pushed; it is at least 1 on non-empty text,
  // so the walk ends. The expected lengths sum to 13, the size of the text.
  for (std::size_t at = 0; at < text.size(); at += lengths.back()) {
    const std::size_t wellFormed = decodeUtf8(text.substr(at)).length;
    lengths.push_back(wellFormed != 0 ? wellFormed : maximalSubpartLength(text.substr(at)));
    replaced.push_back(wellFormed == 0);
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 3, 2, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(replaced,
            (std::vector<bool>{false, true, true, true, false, true, false, true, true, false}));
}

}  // namespace
}  // namespace zelk::platform
