#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelk::platform {
namespace {

using namespace std::string_literals;

std::string caseFolded(std::string_view name) {
  std::string folded;
  appendCaseFolded(name, folded);
  return folded;
}

// Names that a file system ignoring case may take as one must fold alike; others must not.
TEST(CaseFolding, NamesEqualButForCase) {
  struct Case {
    std::string a;
    std::string b;
    bool alike;
  };
  const std::vector<Case> cases = {
      {"Data.BIN", "data.bin", true},
      {"a", "b", false},
      {"@", "`", false},  // 32 apart beside the ASCII letters, yet no letters
      {"[", "{", false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},  // Été, éTÉ
      {"\xC3\xBF", "\xC5\xB8", true},                    // ÿ, Ÿ: from Latin-1 to beyond it
      {"\xC3\x97", "\xC3\xB7", false},                   // ×, ÷: no letters, though 32 apart
      {"\xCE\xA3", "\xCF\x83", true},                    // Σ, σ
      {"\xCF\x82", "\xCF\x83", true},                    // ς, σ
      {"\xCF\x82", "\xCE\xA3", true},                    // ς, Σ
      {"\xE2\x84\xAA", "k", true},                       // Kelvin sign, k
      {"\xE2\x84\xAA", "K", true},                       // Kelvin sign, K
      {"\xC3\x9F", "\xE1\xBA\x9E", true},                // ß, ẞ: a mapping of status S
      {"\xC3\x9F", "ss", false},                         // no folding to several characters
      {"\xC7\x84", "\xC7\x85", true},                    // Ǆ, its title case ǅ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},    // Deseret, beyond the BMP
      {"\xC4\xB1", "I", true},                           // the dotless i, as upper casing has it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " " + ::testing::PrintToString(c.b));
    EXPECT_EQ(caseFolded(c.a) == caseFolded(c.b), c.alike);
  }
}

// Folding decodes only well-formed UTF-8: any other byte is copied as it stands, so that an
// overlong or otherwise broken form of a letter never folds like the letter itself.
TEST(CaseFolding, BytesThatAreNotWellFormedStayAsTheyAre) {
  struct Case {
    const char* label;
    std::string name;
    std::string folded;
  };
  const std::vector<Case> cases = {
      {"overlong A, C1 81", "\xC1\x81"s, "\xC1\x81"s},
      {"overlong A, E0 81 81", "\xE0\x81\x81"s, "\xE0\x81\x81"s},
      {"overlong A, F0 80 81 81", "\xF0\x80\x81\x81"s, "\xF0\x80\x81\x81"s},
      {"surrogate, ED A0 80", "\xED\xA0\x80"s, "\xED\xA0\x80"s},
      {"above U+10FFFF, F4 90 80 80", "\xF4\x90\x80\x80"s, "\xF4\x90\x80\x80"s},
      {"the lead byte of a two-byte form alone, then a letter", "\xC3Z"s, "\xC3z"s},
      {"stray continuation byte between letters",
       "A\x89"
       "B"s,
       "a\x89"
       "b"s},
      {"good É after a broken one", "\xC3\xC3\x89"s, "\xC3\xC3\xA9"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string folded;
    appendCaseFolded(c.name, folded);
    EXPECT_EQ(folded, c.folded);
  }
}

}  // namespace
}  // namespace zelk::platform
