// A strict JSON parser for comparing what the tool writes as parsed values: the grammar of RFC
// 8259 exactly, and on top of it what a lenient reader would let through refused too: a key twice
// in one object, NaN or Infinity, a surrogate escape without its partner, bytes that are not
// well-formed UTF-8, a raw control character in a string. Its UTF-8 check is its own, so that it
// is no copy of the code it checks.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::testing {

struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string number;  // the literal as written
  std::string string;  // UTF-8
  std::vector<JsonValue> elements;
  // An object's members in their order: equal objects have their keys in the same order.
  std::vector<std::string> keys;
  std::vector<JsonValue> values;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

  // The member under `key`, or nothing.
  const JsonValue* find(std::string_view key) const;
};

struct JsonParse {
  bool parsed = false;
  JsonValue value;
  std::string error;  // why not, with the byte offset
};

JsonParse parseStrictJson(std::string_view text);

struct JsonLinesParse {
  bool parsed = false;
  std::vector<JsonValue> lines;
  std::string error;  // why not, with the line number
};

// Each line one JSON object ended by "\n", the last one too; no empty lines.
JsonLinesParse parseStrictJsonLines(std::string_view text);

// The value written back compactly, for messages.
std::string jsonText(const JsonValue& value);
void PrintTo(const JsonValue& value, std::ostream* out);

}  // namespace zelk::testing
