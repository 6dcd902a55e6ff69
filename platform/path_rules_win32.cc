#include <algorithm>
#include <array>

#include "platform/path_rules.h"

namespace zelk::platform {
namespace {

constexpr std::string_view kRefusedCharacters = "<>:\"|?*";

// Win32 opens these devices wherever in a folder the name stands, with any extension and in any
// case; ¹ ² ³ count as digits for COM and LPT.
constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> kNumberedDevices = {"COM", "LPT"};
constexpr std::array<std::string_view, 3> kSuperscriptDigits = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view upperCase) {
  return text.size() == upperCase.size() &&
         std::equal(text.begin(), text.end(), upperCase.begin(),
                    [](char a, char b) { return upper(a) == b; });
}

bool isDeviceName(std::string_view name) {
  // The device is the part before the first dot, less any spaces that end it.
  std::string_view base = name.substr(0, name.find('.'));
  base = base.substr(0, base.find_last_not_of(' ') + 1);
  for (std::string_view device : kDevices) {
    if (equalsIgnoringCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  const std::string_view number = base.substr(3);
  const bool numbered =
      std::any_of(kNumberedDevices.begin(), kNumberedDevices.end(),
                  [&](std::string_view d) { return equalsIgnoringCase(prefix, d); });
  if (!numbered) return false;
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  return std::find(kSuperscriptDigits.begin(), kSuperscriptDigits.end(), number) !=
         kSuperscriptDigits.end();
}

// After two separators: the server name, its separators, and the share name.
std::size_t shareLength(std::string_view path) {
  std::size_t at = 2;
  while (at < path.size() && !isPathSeparator(path[at])) ++at;  // server
  while (at < path.size() && isPathSeparator(path[at])) ++at;
  while (at < path.size() && !isPathSeparator(path[at])) ++at;  // share
  return at;
}

std::size_t prefixLength(std::string_view path) {
  if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 3 && isPathSeparator(path[0]) && isPathSeparator(path[1]) &&
      !isPathSeparator(path[2])) {
    return shareLength(path);
  }
  return 0;
}

}  // namespace

char pathSeparator() { return '\\'; }

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t rootLength(std::string_view path) {
  std::size_t at = prefixLength(path);
  while (at < path.size() && isPathSeparator(path[at])) ++at;
  return at;
}

bool keepsNameAsWritten(std::string_view name) {
  if (std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 ||
               kRefusedCharacters.find(c) != std::string_view::npos;
      })) {
    return false;
  }
  // A single full stop names the folder itself here as on POSIX: "out\.\f" is "out\f".
  if (namesTheFolderItself(name)) return true;
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return false;
  return !isDeviceName(name);
}

}  // namespace zelk::platform
