#include "extract/shown_text.h"

#include <array>

namespace zelk {
namespace {

bool isControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

void appendShown(std::string& line, std::string_view text, TextShown shown) {
  text = text.substr(0, text.find('\0'));
  if (shown == TextShown::AsStored) {
    line.append(text);
    return;
  }
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  for (const char c : text) {
    if (!isControlByte(c)) {
      line.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    const std::array<char, 4> escaped = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    line.append(escaped.data(), escaped.size());
  }
}

std::string shownLine(std::string_view message, std::string_view text, TextShown shown) {
  std::string line(message);
  appendShown(line, text, shown);
  line.push_back('\n');
  return line;
}

}  // namespace zelk
