/*
 * Checks the strict parser, its JSON Lines form and the writer jsonText against tables of texts.
 * Accepted texts are parsed and written back, so one comparison covers both directions; refused
 * ones must leave an error. Further tests cover the nesting limit, the exact messages for bad
 * lines, and equality and lookup of parsed values.
 */
#include "tests/support/strict_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::testing {
namespace {

TEST(StrictJson, WhatItAccepts) {
  struct Case {
    const char* what;
    std::string text;
    std::string compact;  // as jsonText writes it back
  };
  const std::vector<Case> cases = {
      {"an object in order", R"({"b":1,"a":[true,false,null]})",
       R"({"b":1,"a":[true,false,null]})"},
      {"white space between tokens", " {\t\"a\" :\r\n 1 } ", R"({"a":1})"},
      {"numbers as written", "[0,-0,12,-3.25,1e5,2E-3]", "[0,-0,12,-3.25,1e5,2E-3]"},
      {"the largest unsigned 64-bit integer", "18446744073709551615", "18446744073709551615"},
      {"escapes", R"("\"\\\/\b\f\n\r\t\u0041\u00e9")",
       "\"\\\"\\\\/\\u0008\\u000c\\u000a\\u000d\\u0009A\xC3\xA9\""},
      {"a surrogate pair", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {"raw UTF-8", "\"\xE2\x82\xAC\xF4\x8F\xBF\xBF\"", "\"\xE2\x82\xAC\xF4\x8F\xBF\xBF\""},
      {"the same key in two objects", R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])"},
      {"empty containers", R"({"a":{},"b":[]})", R"({"a":{},"b":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JsonParse parse = parseStrictJson(c.text);
    // An ASSERT leaves the whole test, so the cases after a failed one don't run; the trace names
    // the case.
    ASSERT_TRUE(parse.parsed) << parse.error;
    EXPECT_EQ(jsonText(parse.value), c.compact);
  }
}

TEST(StrictJson, WhatItRefuses) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Refusals come from different places: "NaN" fails in value(), "-Infinity" in digits() after the
  // minus, and "01" in end(), once the 0 has been taken as the whole value.
  const std::vector<Case> cases = {
      {"nothing", ""},
      {"a key twice", R"({"a":1,"a":2})"},
      {"a key twice, once escaped", R"({"a":1,"\u0061":2})"},
      {"a key twice in a nested object", R"({"x":{"a":1,"b":2,"a":3}})"},
      {"NaN", "NaN"},
      {"NaN in an object", R"({"a":NaN})"},
      {"Infinity", "[Infinity]"},
      {"minus Infinity", "-Infinity"},
      {"a lone high surrogate", R"("\ud83d")"},
      {"a lone high surrogate before a character", R"("\ud83dx")"},
      {"a high surrogate before another high", R"("\ud83d\ud83d")"},
      {"a lone low surrogate", R"("\ude00")"},
      {"an encoded surrogate in raw UTF-8", "\"\xED\xA0\x80\""},
      {"a stray continuation byte", "\"\x80\""},
      {"an overlong form", "\"\xC0\xAF\""},
      {"a truncated sequence", "\"\xE2\x82\""},
      {"a raw newline in a string", "\"a\nb\""},
      {"a raw tab in a string", "\"a\tb\""},
      {"an unknown escape", R"("\x41")"},
      {"a short unicode escape", R"("\u41")"},
      {"an unterminated string", R"("abc)"},
      {"a leading zero", "01"},
      {"a leading plus", "+1"},
      {"a bare point", "1."},
      {"a bare exponent", "1e"},
      {"a trailing comma in an array", "[1,]"},
      {"a trailing comma in an object", R"({"a":1,})"},
      {"a key without quotes", "{a:1}"},
      {"single quotes", "['a']"},
      {"text after the value", "{} {}"},
      {"True", "True"},
      {"a comment", "[1 /* one */]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JsonParse parse = parseStrictJson(c.text);
    // Only the refusal and some error text are checked, not which error. EXPECT lets the remaining
    // cases run.
    EXPECT_FALSE(parse.parsed);
    EXPECT_FALSE(parse.error.empty());
  }
}

// Sixty arrays stay within the parser's limit of 64. In the second text the 66th bracket, at depth
// 65, is refused, so the recursion stops there however many follow.
TEST(StrictJson, NestingBeyondItsDepthIsRefusedNotACrash) {
  EXPECT_TRUE(parseStrictJson(std::string(60, '[') + std::string(60, ']')).parsed);
  EXPECT_FALSE(parseStrictJson(std::string(100000, '[') + std::string(100000, ']')).parsed);
}

TEST(StrictJson, LinesOfObjects) {
  const JsonLinesParse two = parseStrictJsonLines("{\"a\":1}\n{\"a\":2}\n");
  ASSERT_TRUE(two.parsed) << two.error;
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(jsonText(two.lines[1]), R"({"a":2})");
  EXPECT_TRUE(parseStrictJsonLines("").parsed);

  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // Messages are compared whole, so rewording an error in the parser means changing it here too.
  // In the last case the offset is 10 because the second key is read to its closing quote before
  // it is compared, and {"a":1,"a" is ten bytes long.
  const std::vector<Case> cases = {
      {"the last line not ended", "{}\n{}", "line 2: not ended by a newline"},
      {"an empty line", "{}\n\n{}\n", "line 2: a value expected at byte 0"},
      {"a line that is no object", "{}\n[1]\n", "line 2: not an object"},
      {"an object over two lines", "{\"a\":\n1}\n", "line 1: a value expected at byte 5"},
      {"a key twice", "{\"a\":1,\"a\":1}\n", "line 1: the key \"a\" twice at byte 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JsonLinesParse parse = parseStrictJsonLines(c.text);
    EXPECT_FALSE(parse.parsed);
    EXPECT_EQ(parse.error, c.error);
  }
}

TEST(StrictJson, ObjectsAreEqualOnlyWithTheirKeysInTheSameOrder) {
  const JsonValue ab = parseStrictJson(R"({"a":1,"b":2})").value;
  // White space leaves no mark on the parsed value.
  EXPECT_EQ(ab, parseStrictJson(R"( { "a" : 1 , "b" : 2 } )").value);
  EXPECT_NE(ab, parseStrictJson(R"({"b":2,"a":1})").value);
  // The number 2 and the string "2" differ in kind, and their text is held in different fields.
  EXPECT_NE(ab, parseStrictJson(R"({"a":1,"b":"2"})").value);
  ASSERT_NE(ab.find("b"), nullptr);
  EXPECT_EQ(ab.find("b")->number, "2");
  EXPECT_EQ(ab.find("c"), nullptr);
}

}  // namespace
}  // namespace zelk::testing
