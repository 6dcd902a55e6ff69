// JSON Lines read line by line with the strict parser, and values written back for messages.
#include "tests/support/strict_json.h"

namespace zelk::testing {
namespace {

void appendQuoted(std::string_view text, std::string& out) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      const char* const digits = "0123456789abcdef";
      out += "\\u00";
      out += digits[(c >> 4) & 0xF];
      out += digits[c & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Calls itself for elements and members, without white space, so two texts that differ only in
// spacing come out the same.
void appendText(const JsonValue& value, std::string& out) {
  switch (value.kind) {
    case JsonValue::Kind::Null:
      out += "null";
      return;
    case JsonValue::Kind::Boolean:
      out += value.boolean ? "true" : "false";
      return;
    case JsonValue::Kind::Number:
      out += value.number;
      return;
    case JsonValue::Kind::String:
      appendQuoted(value.string, out);
      return;
    case JsonValue::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < value.elements.size(); ++i) {
        if (i > 0) out += ',';
        appendText(value.elements[i], out);
      }
      out += ']';
      return;
    case JsonValue::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < value.keys.size(); ++i) {
        if (i > 0) out += ',';
        appendQuoted(value.keys[i], out);
        out += ':';
        appendText(value.values[i], out);
      }
      out += '}';
      return;
  }
}

}  // namespace

// An empty text parses, with no lines. After a failure `lines` still holds the objects before the
// bad line.
JsonLinesParse parseStrictJsonLines(std::string_view text) {
  JsonLinesParse result;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t newline = text.find('\n');
    const std::string where = "line " + std::to_string(number) + ": ";
    // Tested before the line is parsed, so a last line without its newline is refused even when
    // its JSON is whole.
    if (newline == std::string_view::npos) {
      result.error = where + "not ended by a newline";
      return result;
    }
    // Cutting at every newline can't split a valid string, as a raw newline is refused in one.
    // Byte offsets in errors count from the start of the line.
    const JsonParse line = parseStrictJson(text.substr(0, newline));
    if (!line.parsed) {
      result.error = where + line.error;
      return result;
    }
    if (line.value.kind != JsonValue::Kind::Object) {
      result.error = where + "not an object";
      return result;
    }
    result.lines.push_back(line.value);
    text.remove_prefix(newline + 1);
  }
  result.parsed = true;
  return result;
}

std::string jsonText(const JsonValue& value) {
  std::string text;
  appendText(value, text);
  return text;
}

// GoogleTest finds this by its name and argument type, and so shows a value in a failed comparison
// as JSON.
void PrintTo(const JsonValue& value, std::ostream* out) { *out << jsonText(value); }

}  // namespace zelk::testing
