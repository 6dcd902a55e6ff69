// UTF-8 path text and the UTF-16 text that Windows takes, in both directions (Windows build only).
#pragma once

#include <string>
#include <string_view>

namespace zelk::platform {

// `utf8` must be well-formed; the tool validates every argument and name before it gets here.
std::wstring widen(std::string_view utf8);

// UTF-16 as UTF-8. A lone surrogate, which UTF-8 cannot carry, becomes its three-byte form, so
// that strict validation refuses the text instead of meeting a replacement character.
std::string narrow(std::wstring_view utf16);

}  // namespace zelk::platform
