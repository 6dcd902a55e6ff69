#include "extract/shown_text.h"

#include "platform/utf8.h"

namespace zelk {
namespace {

bool actsOnTerminal(char32_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  const bool bidirectionalFormatting = c == 0x061C || c == 0x200E || c == 0x200F ||
                                       (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  const bool separator = c == 0x2028 || c == 0x2029;
  return control || bidirectionalFormatting || separator;
}

void appendEscaped(std::string& line, std::string_view bytes) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    line.append("\\x").push_back(kHexDigits[byte >> 4]);
    line.push_back(kHexDigits[byte & 0xF]);
  }
}

}  // namespace

void appendShown(std::string& line, std::string_view text, TextShown shown) {
  text = text.substr(0, text.find('\0'));
  if (shown == TextShown::AsStored) {
    line.append(text);
    return;
  }
  while (!text.empty()) {
    // A byte that begins no well-formed sequence is shown alone; the bytes after it are looked
    // at afresh, so a valid character right after a broken one still shows as itself.
    const platform::Utf8Character character = platform::decodeUtf8(text);
    const std::string_view piece = text.substr(0, character.length == 0 ? 1 : character.length);
    if (character.length == 0 || actsOnTerminal(character.codePoint)) {
      appendEscaped(line, piece);
    } else {
      line.append(piece);
    }
    text.remove_prefix(piece.size());
  }
}

std::string shownLine(std::string_view message, std::string_view text, TextShown shown) {
  std::string line(message);
  appendShown(line, text, shown);
  line.push_back('\n');
  return line;
}

}  // namespace zelk
