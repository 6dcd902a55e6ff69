/*
 * Reads one JSON text by recursive descent, with a single offset that only moves forward.
 * parseStrictJson hands the text to a Parser, whose document() reads one value and then accepts
 * nothing but white space. value() picks the reader from the first character, and array() and
 * object() call back into it for what they contain. A reader that meets something wrong returns
 * false, which its callers pass straight up, so the error tells of the first fault only. Strings
 * are decoded to UTF-8 as they are read, and numbers stay text.
 */
#include "tests/support/strict_json.h"

#include <algorithm>
#include <cstdint>

namespace zelk::testing {
namespace {

// The outermost value has depth 0 and each container adds one, so a value at depth 64 is read and
// one at 65 refused. The bound keeps the recursion from running out of stack.
constexpr int kDeepest = 64;

// The length of the well-formed UTF-8 sequence that `s` begins with (the Unicode standard's
// table of well-formed byte sequences), or 0.
std::size_t sequenceLength(std::string_view s) {
  // Where char is signed, bytes from 0x80 up would be negative and fail the range tests. Nothing
  // checks the index here: `s` must not be empty.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // These bounds are for the second byte alone. After 0xE0 and 0xF0 a raised `low` shuts out
  // overlong forms, after 0xED a lowered `high` shuts out surrogates, and after 0xF4 it shuts out
  // code points above U+10FFFF.
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : low;
    high = lead == 0xED ? 0x9F : high;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  } else {
    return 0;
  }
  // The size is tested first, so that a sequence cut off by the end of the text is never read past
  // it.
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// U+00E9, for example, takes the second branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9. No
// surrogate is tested for here, as unicodeEscape has refused or joined them by then.
void appendUtf8(std::uint32_t c, std::string& out) {
  const auto put = [&](std::uint32_t b) { out += static_cast<char>(b); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps a view of the text, not a copy, and serves for one document() call, since the offset and
// the error are not reset.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonParse document() {
    JsonParse result;
    // end() runs only once a value was read. After a failure `result.value` may hold the part read
    // so far.
    result.parsed = value(result.value, 0) && end();
    result.error = error_;
    return result;
  }

 private:
  // Returns false so that a reader can report and leave in one statement. An error already
  // recorded is kept.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at byte " + std::to_string(at_);
    return false;
  }
  // Steps over a byte already looked at.
  bool advance() {
    ++at_;
    return true;
  }
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool end() {
    skipSpace();
    return at_ == text_.size() || fail("text after the value");
  }

  // `out` must be a fresh JsonValue: the readers append to its strings and vectors, and "false"
  // leaves `boolean` at its default.
  bool value(JsonValue& out, int depth) {
    if (depth > kDeepest) return fail("nested too deep");
    skipSpace();
    if (at_ >= text_.size()) return fail("a value expected");
    switch (text_[at_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out.kind = JsonValue::Kind::String;
        return string(out.string);
      case 't':
        out.kind = JsonValue::Kind::Boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = JsonValue::Kind::Boolean;
        return literal("false");
      case 'n':
        out.kind = JsonValue::Kind::Null;
        return literal("null");
      default:
        break;
    }
    if (peek('-') || isDigit(text_[at_])) return number(out);
    return fail("a value expected");  // NaN and Infinity among them
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a word cut short merely compares unequal. Letters
    // after the word are left for the caller to refuse.
    if (text_.substr(at_, word.size()) != word) return fail("a value expected");
    at_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    return at_ > start || fail("a digit expected");
  }

  bool number(JsonValue& out) {
    const std::size_t start = at_;
    if (peek('-')) ++at_;
    // A leading zero stands alone: "01" is read as 0, and the 1 left over is refused by whoever
    // reads on.
    if (peek('0')) {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    // The comma operator steps over the point before digits() asks for at least one digit, so "1."
    // fails.
    if (peek('.') && !(++at_, digits())) return false;
    if (peek('e') || peek('E')) {
      ++at_;
      if (peek('+') || peek('-')) ++at_;
      if (!digits()) return false;
    }
    out.kind = JsonValue::Kind::Number;
    // Kept as written, so that no large integer or long fraction is rounded or overflows.
    out.number = std::string(text_.substr(start, at_ - start));
    return true;
  }

  bool hex4(std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      if (at_ >= text_.size()) return fail("four hex digits expected");
      const char c = text_[at_];
      const int digit = isDigit(c)               ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
      if (digit < 0) return fail("four hex digits expected");
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool unicodeEscape(std::string& out) {
    std::uint32_t unit = 0;
    if (!hex4(unit)) return false;
    // A low half is valid only right after a high one, where the branch below consumes it, so one
    // met first has no partner.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("a lone low surrogate");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") return fail("a lone high surrogate");
      at_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("a lone high surrogate");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(unit, out);
    return true;
  }

  bool escape(std::string& out) {
    // The two strings run in parallel: the letter at one position stands for the character at the
    // same position in the other, as 'n' and the newline do at 5. Change them together.
    constexpr std::string_view kLetters = "\"\\/bfnrt";
    constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    ++at_;
    if (at_ >= text_.size()) return fail("an unterminated string");
    const char letter = text_[at_++];
    if (letter == 'u') return unicodeEscape(out);
    const std::size_t found = kLetters.find(letter);
    if (found == std::string_view::npos) return fail("an unknown escape");
    out += kMeanings[found];
    return true;
  }

  // Starts on the opening quote and ends just past the closing one, appending the decoded text to
  // `out`.
  bool string(std::string& out) {
    ++at_;
    while (true) {
      if (at_ >= text_.size()) return fail("an unterminated string");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return fail("a raw control character in a string");
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const std::size_t length = sequenceLength(text_.substr(at_));
      if (length == 0) return fail("bytes that are not well-formed UTF-8");
      out += text_.substr(at_, length);
      at_ += length;
    }
  }

  bool array(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Array;
    ++at_;
    skipSpace();
    if (peek(']')) return advance();
    while (true) {
      JsonValue element;
      // After a comma the loop comes back here, so in "[1,]" the bracket is met where a value must
      // begin and is refused.
      if (!value(element, depth)) return false;
      out.elements.push_back(std::move(element));
      skipSpace();
      if (peek(',')) {
        ++at_;
      } else if (peek(']')) {
        return advance();
      } else {
        return fail("',' or ']' expected");
      }
    }
  }

  bool member(JsonValue& out, int depth) {
    skipSpace();
    if (!peek('"')) return fail("a key expected");
    std::string key;
    if (!string(key)) return false;
    if (std::find(out.keys.begin(), out.keys.end(), key) != out.keys.end()) {
      return fail("the key \"" + key + "\" twice");
    }
    skipSpace();
    if (!peek(':')) return fail("':' expected");
    ++at_;
    JsonValue memberValue;
    if (!value(memberValue, depth)) return false;
    // Both are added only once the value has been read, which keeps `keys` and `values` equally
    // long, as find() needs.
    out.keys.push_back(std::move(key));
    out.values.push_back(std::move(memberValue));
    return true;
  }

  bool object(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Object;
    ++at_;
    skipSpace();
    if (peek('}')) return advance();
    while (true) {
      if (!member(out, depth)) return false;
      skipSpace();
      if (peek(',')) {
        ++at_;
      } else if (peek('}')) {
        return advance();
      } else {
        return fail("',' or '}' expected");
      }
    }
  }

  std::string_view text_;
  // The next byte to read; it never passes the end of the text, which the substr calls rely on.
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

// Gives null for a missing key and for a value that is no object, whose `keys` are empty. The
// pointer is into `values` and lasts only as long as that vector is unchanged.
const JsonValue* JsonValue::find(std::string_view key) const {
  const auto found = std::find(keys.begin(), keys.end(), key);
  return found == keys.end() ? nullptr : &values[static_cast<std::size_t>(found - keys.begin())];
}

JsonParse parseStrictJson(std::string_view text) { return Parser(text).document(); }

}  // namespace zelk::testing
