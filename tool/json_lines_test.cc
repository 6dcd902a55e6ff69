/*
 * Checks the JSON writer in two ways. Most results are read back by a strict parser and compared
 * as JsonValue with a parsed, hand-written expectation, which proves the output valid as well as
 * right. Where spacing, key order or the form of an escape matters, the raw line is compared byte
 * for byte, since parsing would hide the difference.
 */
#include "tool/json_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/strict_json.h"

namespace zelk {
namespace {

using testing::JsonValue;

std::string lineOf(const JsonObject& object) {
  std::string line;
  object.appendLine(line);
  return line;
}

// The object's one line, parsed strictly.
JsonValue parsedLine(const JsonObject& object) {
  const testing::JsonLinesParse parse = testing::parseStrictJsonLines(lineOf(object));
  // The line goes into the failure message, since the parser's error alone would not show what was
  // written.
  EXPECT_TRUE(parse.parsed) << parse.error << " in " << lineOf(object);
  EXPECT_EQ(parse.lines.size(), 1u);
  // The expectations above do not stop the test, so an empty result must not be indexed.
  return parse.lines.empty() ? JsonValue{} : parse.lines[0];
}

// An expectation that is not valid JSON fails here, apart from the comparison it was meant for.
JsonValue parsedText(const std::string& text) {
  const testing::JsonParse parse = testing::parseStrictJson(text);
  EXPECT_TRUE(parse.parsed) << parse.error << " in " << text;
  return parse.value;
}

TEST(JsonLines, EveryKindOfValueWithItsKeysInOrder) {
  JsonObject nested;
  // The object is added twice below, once in an array and once under a key; each call copies its
  // text, so it stays usable.
  nested.unsignedNumber("blocks", 2).string("verdict", "ok");
  JsonArray names;
  names.string("nxeart").string("").null();
  JsonArray entries;
  entries.object(nested).boolean(false).signedNumber(-1);
  JsonObject object;
  object.string("package", "a.pkg")
      .unsignedNumber("index", 3)
      .signedNumber("parent", -1)
      .boolean("contiguous", true)
      .null("updated")
      .stringOrNull("content_type_name", std::nullopt)
      .stringOrNull("kind", "file")
      .array("display_names", names)
      .array("entries", entries)
      .array("none", JsonArray())
      .object("first", nested)
      .object("empty", JsonObject());
  // Empty containers, a null inside an array and an absent optional all have to show up here, none
  // of them left out.
  const std::string expected =
      R"({"package":"a.pkg","index":3,"parent":-1,"contiguous":true,"updated":null,)"
      R"("content_type_name":null,"kind":"file","display_names":["nxeart","",null],)"
      R"("entries":[{"blocks":2,"verdict":"ok"},false,-1],"none":[],)"
      R"("first":{"blocks":2,"verdict":"ok"},"empty":{}})";
  EXPECT_EQ(parsedLine(object), parsedText(expected));
  // Parsing accepts spaces between tokens, so only the raw comparison proves there are none.
  EXPECT_EQ(lineOf(object), expected + "\n");  // compact, and one line
  EXPECT_EQ(object.text(), expected);
}

// A double holds every integer only up to 2^53, so digits that had passed through one would come
// out changed at these limits.
TEST(JsonLines, IntegersAtTheirLimits) {
  JsonObject object;
  object.unsignedNumber("zero", 0)
      .unsignedNumber("largest", 18446744073709551615u)
      .signedNumber("smallest", INT64_MIN)
      .signedNumber("signed_largest", INT64_MAX);
  EXPECT_EQ(parsedLine(object),
            parsedText(R"({"zero":0,"largest":18446744073709551615,)"
                       R"("smallest":-9223372036854775808,"signed_largest":9223372036854775807})"));
}

TEST(JsonLines, StringsWrittenAsWellFormedUtf8WithTheirBytesBesideWhenNeeded) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;               // the string as a strict parser reads it back
    std::optional<std::string> hex;  // the `name_hex` field, when there is one
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // `shown` differs from `text` exactly where `hex` is set, and the hex covers the whole string,
  // good bytes included: a, 80, b gives 618062. In the Unicode example F1 80 80, E1 80 and C2 are
  // each cut short by the byte after them and give one replacement apiece, while the stray 80, 80
  // and BF give one each. C0 can begin no sequence and A0 cannot follow ED, so those two cases get
  // a replacement for each byte.
  const std::vector<Case> cases = {
      {"ASCII", "tile_64.png", "tile_64.png", std::nullopt},
      {"well-formed UTF-8", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
      {"quote and backslash", "a\"b\\c", "a\"b\\c", std::nullopt},
      {"C0 controls", "\x01\x1F\n\t\r\b\f", "\x01\x1F\n\t\r\b\f", std::nullopt},
      {"a zero byte", std::string("a\0b", 3), std::string("a\0b", 3), std::nullopt},
      {"DEL", "\x7F", "\x7F", std::nullopt},
      {"a C1 control", "\xC2\x9B", "\xC2\x9B", std::nullopt},
      {"the line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8\xE2\x80\xA9",
       std::nullopt},
      {"a byte that begins nothing", "\xFF", fffd, "ff"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a" + fffd + "b", "618062"},
      {"a truncated sequence is one replacement",
       "\xE2\x82"
       "A",
       fffd + "A", "e28241"},
      {"an encoded surrogate is three", "\xED\xA0\x80", fffd + fffd + fffd, "eda080"},
      {"an overlong form is two", "\xC0\xAF", fffd + fffd, "c0af"},
      {"the Unicode standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d",
       "61f18080e180c262806380bf64"},
      {"a sequence cut at the end", "ok\xF0\x9F\x98", "ok" + fffd, "6f6bf09f98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JsonObject object;
    // The number after the string shows that the object goes on correctly whether or not a hex
    // field came between.
    object.string("name", c.text).unsignedNumber("after", 1);
    const JsonValue value = parsedLine(object);
    // Stops this test before the next line would read through a null pointer.
    ASSERT_NE(value.find("name"), nullptr);
    EXPECT_EQ(value.find("name")->string, c.shown);
    const JsonValue* hex = value.find("name_hex");
    EXPECT_EQ(hex != nullptr, c.hex.has_value());
    // A field that is missing or unexpected has been reported just above; this only keeps the
    // comparison from using what is not there.
    if (hex != nullptr && c.hex) {
      EXPECT_EQ(hex->string, *c.hex);
    }
    // The hex field comes right after its string.
    const std::vector<std::string> keys =
        c.hex ? std::vector<std::string>{"name", "name_hex", "after"}
              : std::vector<std::string>{"name", "after"};
    EXPECT_EQ(value.keys, keys);
  }
}

// A terminal shows the line as one line without acting on any of it.
TEST(JsonLines, NoRawControlCharacterInTheLine) {
  JsonObject object;
  // Only the ESC byte of the terminal sequence is escaped, and "[2J" stays as harmless text. C2 85
  // is U+0085 and E2 80 A8 is U+2028, so each becomes a single escape and not one for each byte.
  object.string("name", "a\x1B[2J\n\r\x7F\xC2\x85\xE2\x80\xA8z");
  const std::string line = lineOf(object);
  // Compared raw, because DEL, U+0085 and U+2028 are legal unescaped in JSON and a parser would
  // accept them either way.
  EXPECT_EQ(line, "{\"name\":\"a\\u001b[2J\\n\\r\\u007f\\u0085\\u2028z\"}\n");
}

TEST(JsonLines, AKeyIsWrittenOnce) {
  JsonObject object;
  // The ill-formed "b" claims "b_hex" for itself, so the "given" of the next line comes too late.
  // The repeats of "a" are of other kinds, which shows that the first value wins whatever its
  // type.
  object.unsignedNumber("a", 1).string("a", "second").null("a").string("b", "\xFF");
  object.string("b_hex", "given").boolean("c", true).array("a", JsonArray());
  EXPECT_EQ(lineOf(object), "{\"a\":1,\"b\":\"\xEF\xBF\xBD\",\"b_hex\":\"ff\",\"c\":true}\n");

  // A key taken by a value first leaves no room for a string's hex under it.
  JsonObject taken;
  // The reverse order: "n" still gets its replacement character, but its hex "ff" appears nowhere.
  taken.string("n_hex", "mine").string("n", "\xFF");
  EXPECT_EQ(parsedLine(taken), parsedText("{\"n_hex\":\"mine\",\"n\":\"\xEF\xBF\xBD\"}"));
}

TEST(JsonLines, AnArrayOfStringsGetsItsHexBesideItWhenOneIsIllFormed) {
  JsonArray names;
  // FF FE is two replacements in the string but one hex text, "fffe". The other three elements
  // hold their positions in the hex array with null.
  names.string("ok").string("\xFF\xFE").unsignedNumber(1).string("");
  JsonArray clean;
  clean.string("a").string("b");
  JsonObject inner;
  inner.string("name", "x\x80");
  JsonObject object;
  // The well-formed array gets no hex key, and the hex of the inner object's name stays within
  // that object.
  object.array("display_names", names).array("descriptions", clean).object("entry", inner);
  EXPECT_EQ(parsedLine(object),
            parsedText("{\"display_names\":[\"ok\",\"\xEF\xBF\xBD\xEF\xBF\xBD\",1,\"\"],"
                       "\"display_names_hex\":[null,\"fffe\",null,null],"
                       "\"descriptions\":[\"a\",\"b\"],"
                       "\"entry\":{\"name\":\"x\xEF\xBF\xBD\",\"name_hex\":\"7880\"}}"));
  EXPECT_EQ(names.size(), 4u);
}

TEST(JsonLines, LinesAppendOneAfterAnother) {
  std::string out;
  JsonObject first;
  first.string("package", "a").string("error", "can't open");
  JsonObject second;
  second.string("package", "b");
  // Both go to the same string: appendLine adds to what is there and does not clear it.
  first.appendLine(out);
  second.appendLine(out);
  const testing::JsonLinesParse parse = testing::parseStrictJsonLines(out);
  ASSERT_TRUE(parse.parsed) << parse.error;
  ASSERT_EQ(parse.lines.size(), 2u);
  EXPECT_EQ(parse.lines[0], parsedText(R"({"package":"a","error":"can't open"})"));
  EXPECT_EQ(parse.lines[1], parsedText(R"({"package":"b"})"));
}

TEST(JsonLines, LowerHex) {
  EXPECT_EQ(lowerHex(""), "");
  // The length is given because the text begins with a zero byte and would otherwise be taken as
  // empty. 09 checks that a leading zero digit is kept, AB and FF the bytes above 0x7F.
  EXPECT_EQ(lowerHex(std::string("\x00\x09\xAB\xFF", 4)), "0009abff");
}

}  // namespace
}  // namespace zelk
