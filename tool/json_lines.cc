/*
 * Builds compact JSON by appending text as each value arrives, with no tree of values in between.
 * A string goes through appendString, whose result tells its caller whether the bytes were
 * well-formed UTF-8 and so whether they must be given in hex as well. JsonArray keeps two lists in
 * step, the values and their hex, and JsonObject takes the second only when an element was
 * ill-formed. In JsonObject a value may be appended only after claim has written its key and
 * returned true.
 */
#include "tool/json_lines.h"

#include <algorithm>
#include <array>

#include "platform/utf8.h"

namespace zelk {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// Characters that act instead of showing, and the two that end a line in some readers.
bool needsEscape(char32_t c) {
  // JSON demands escapes only below 0x20, the quote and the backslash; the other ranges are legal
  // raw and are escaped for whoever displays the line.
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// `bytes` is the encoded form of `c`, so a character that needs no escape is copied and not
// encoded again.
void appendCharacter(std::string& out, char32_t c, std::string_view bytes) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (!needsEscape(c)) {
    out += bytes;
    return;
  }
  // Four digits do without a surrogate pair, since U+2029 is the largest character needsEscape
  // picks: its shifts of 12, 8, 4 and 0 give 2, 0, 2 and 9.
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(c >> shift) & 0xFu];
}

// A byte that stands for itself in a JSON string: printable ASCII but the quote and backslash.
bool isPlainAscii(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// Appends `text` as a JSON string; false when it was not well-formed UTF-8.
bool appendString(std::string& out, std::string_view text) {
  out += '"';
  bool wellFormed = true;
  while (!text.empty()) {
    // Plain ASCII, most of any name or path, goes in whole runs: a listing writes millions.
    std::size_t plain = 0;
    while (plain < text.size() && isPlainAscii(text[plain])) ++plain;
    // After a run the loop tests for the end again, so the decoder is not handed an empty view.
    if (plain > 0) {
      out.append(text.substr(0, plain));
      text.remove_prefix(plain);
      continue;
    }
    const platform::Utf8Character character = platform::decodeUtf8(text);
    if (character.length == 0) {
      out += kReplacement;
      // The loop ends because each pass removes something, so this length must be at least 1. For
      // E2 82 41 it covers E2 82, and the 41 then goes out as a plain A.
      text.remove_prefix(platform::maximalSubpartLength(text));
      wellFormed = false;
      continue;
    }
    appendCharacter(out, character.codePoint, text.substr(0, character.length));
    text.remove_prefix(character.length);
  }
  out += '"';
  return wellFormed;
}

// Built by appending, for the reason command_options.cc gives.
std::string quotedHex(std::string_view bytes) {
  std::string text = "\"";
  text.append(lowerHex(bytes)).push_back('"');
  return text;
}

}  // namespace

std::string lowerHex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // Where char is signed, 0xAB is negative and would index before the table; as an unsigned
    // value it gives 10 and 11, "ab".
    const auto value = static_cast<std::uint8_t>(byte);
    hex += kHexDigits[value >> 4];
    hex += kHexDigits[value & 0xFu];
  }
  return hex;
}

// Called once by each adder before it appends. Both lists get their comma together, which keeps
// the hex of element i at position i.
void JsonArray::separate() {
  if (size_ > 0) {
    elements_ += ',';
    hexElements_ += ',';
  }
  ++size_;
}

JsonArray& JsonArray::string(std::string_view text) {
  separate();
  const bool wellFormed = appendString(elements_, text);
  // After "ok" and the byte FF the hex list reads null,"ff".
  hexElements_ += wellFormed ? "null" : quotedHex(text);
  anyIllFormed_ = anyIllFormed_ || !wellFormed;
  return *this;
}

JsonArray& JsonArray::unsignedNumber(std::uint64_t value) {
  separate();
  elements_ += std::to_string(value);
  hexElements_ += "null";
  return *this;
}

JsonArray& JsonArray::signedNumber(std::int64_t value) {
  separate();
  elements_ += std::to_string(value);
  hexElements_ += "null";
  return *this;
}

JsonArray& JsonArray::boolean(bool value) {
  separate();
  elements_ += value ? "true" : "false";
  hexElements_ += "null";
  return *this;
}

JsonArray& JsonArray::null() {
  separate();
  elements_ += "null";
  hexElements_ += "null";
  return *this;
}

JsonArray& JsonArray::object(const JsonObject& value) {
  separate();
  elements_ += value.text();
  // An object carries its own `_hex` keys inside its text, so the array has nothing to add for it.
  hexElements_ += "null";
  return *this;
}

// Hex keys are claimed here too, so they obey the same rule as given ones. After true the caller
// must append exactly one value, and after false nothing, or the text stops being JSON.
bool JsonObject::claim(std::string_view key) {
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
  keys_.emplace_back(key);
  if (!members_.empty()) members_ += ',';
  appendString(members_, key);
  members_ += ':';
  return true;
}

JsonObject& JsonObject::string(std::string_view key, std::string_view text) {
  if (!claim(key)) return *this;
  // The order matters: the string is finished before claim appends the comma and the hex key. When
  // that key is already taken, the string stays and its hex is dropped.
  if (!appendString(members_, text) && claim(std::string(key) + "_hex")) {
    members_ += quotedHex(text);
  }
  return *this;
}

JsonObject& JsonObject::stringOrNull(std::string_view key, std::optional<std::string_view> text) {
  return text ? string(key, *text) : null(key);
}

JsonObject& JsonObject::unsignedNumber(std::string_view key, std::uint64_t value) {
  if (claim(key)) members_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::signedNumber(std::string_view key, std::int64_t value) {
  if (claim(key)) members_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  if (claim(key)) members_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::null(std::string_view key) {
  if (claim(key)) members_ += "null";
  return *this;
}

JsonObject& JsonObject::array(std::string_view key, const JsonArray& value) {
  if (!claim(key)) return *this;
  members_ += '[' + value.elements_ + ']';
  if (value.anyIllFormed_ && claim(std::string(key) + "_hex")) {
    members_ += '[' + value.hexElements_ + ']';
  }
  return *this;
}

JsonObject& JsonObject::object(std::string_view key, const JsonObject& value) {
  if (claim(key)) members_ += value.text();
  return *this;
}

std::string JsonObject::text() const { return '{' + members_ + '}'; }

void JsonObject::appendLine(std::string& out) const {
  out += '{';
  // Keys and strings have their newlines escaped, so the one added here is the only one in the
  // line.
  out += members_;
  out += "}\n";
}

}  // namespace zelk
