/*
 * Converts by the system call in one direction and by hand in the other. widen asks
 * MultiByteToWideChar for the size, then for the text; narrow joins surrogate pairs itself and
 * encodes each value through the local appendUtf8, which takes a surrogate as an ordinary
 * three-byte value.
 */
#include "platform/wide_text_win32.h"

#include <windows.h>

#include <limits>

namespace zelk::platform {
namespace {

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf8(std::string& out, unsigned value) {
  const auto byte = [&](unsigned bits) { out.push_back(static_cast<char>(bits)); };
  if (value < 0x80) {
    byte(value);
  } else if (value < 0x800) {
    byte(0xC0 | (value >> 6));
    byte(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    byte(0xE0 | (value >> 12));
    byte(0x80 | ((value >> 6) & 0x3F));
    byte(0x80 | (value & 0x3F));
  } else {
    byte(0xF0 | (value >> 18));
    byte(0x80 | ((value >> 12) & 0x3F));
    byte(0x80 | ((value >> 6) & 0x3F));
    byte(0x80 | (value & 0x3F));
  }
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  // The call fails on a length of 0, and a size above int's range would not survive the cast
  // below; both give an empty string.
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return {};
  }
  const int length = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), units);
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const unsigned unit = utf16[i];
    if (isHighSurrogate(unit) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
      const unsigned low = utf16[++i];
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the ++i above has already consumed the
      // low unit.
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace zelk::platform
