// JSON Lines: one object a line, its keys in the order they are given.
//
// Only what cannot go wrong is written: strings, integers, booleans, null, arrays and objects,
// never a floating-point number (so never NaN). A string is written as well-formed UTF-8 whatever
// its bytes: when they are not, each maximal ill-formed subpart becomes U+FFFD and a key
// `<key>_hex` beside it gives the exact bytes in lower-case hex (it is there only then). Control
// characters (C0, DEL, C1) and the line and paragraph separators are escaped, so a line is one
// line wherever it is shown. A key is written once: a second value under a key already written
// in the object is not written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Every byte as two lower-case hex digits.
std::string lowerHex(std::string_view bytes);

class JsonObject;

class JsonArray {
 public:
  JsonArray& string(std::string_view text);
  JsonArray& unsignedNumber(std::uint64_t value);
  JsonArray& signedNumber(std::int64_t value);
  JsonArray& boolean(bool value);
  JsonArray& null();
  JsonArray& object(const JsonObject& value);

  std::size_t size() const { return size_; }

 private:
  friend class JsonObject;
  void separate();

  std::string elements_;
  // For each element, its bytes in hex when it is a string that is not well-formed and null
  // otherwise: the object that holds the array writes these as `<key>_hex` when any is a string.
  std::string hexElements_;
  bool anyIllFormed_ = false;
  std::size_t size_ = 0;
};

class JsonObject {
 public:
  // Room for the keys of the largest object written, so that adding them allocates once.
  JsonObject() { keys_.reserve(32); }

  JsonObject& string(std::string_view key, std::string_view text);
  // null when there is no text.
  JsonObject& stringOrNull(std::string_view key, std::optional<std::string_view> text);
  JsonObject& unsignedNumber(std::string_view key, std::uint64_t value);
  JsonObject& signedNumber(std::string_view key, std::int64_t value);
  JsonObject& boolean(std::string_view key, bool value);
  JsonObject& null(std::string_view key);
  // An array of strings that are not all well-formed gets `<key>_hex` beside it: an array of as
  // many elements, each the hex of such a string or null.
  JsonObject& array(std::string_view key, const JsonArray& value);
  JsonObject& object(std::string_view key, const JsonObject& value);

  // The object, without a newline.
  std::string text() const;
  // The object and its newline, appended: one line of JSON Lines.
  void appendLine(std::string& out) const;

 private:
  // Writes the key, after a comma when it is not the first; false when it was written before.
  bool claim(std::string_view key);

  std::vector<std::string> keys_;
  std::string members_;
};

}  // namespace zelk
