// Strict UTF-8 validation for the arguments and entry names that become paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// Well-formed in the sense of the Unicode standard: no stray continuation byte, truncated
// sequence, overlong form, encoded surrogate or value above U+10FFFF.
bool isWellFormedUtf8(std::string_view text);

// The length of the well-formed sequence that `text` begins with, one to four bytes; 0 when
// `text` is empty or its first byte begins no well-formed sequence.
std::size_t wellFormedSequenceLength(std::string_view text);

// Path text is UTF-8 bytes on every platform, so conversion only validates; nothing is replaced.
std::optional<std::string> toPathText(std::string_view utf8);

// The file system's own path for path text: the same bytes on POSIX, UTF-16 on Windows (taken as
// UTF-8, never through the ANSI code page).
std::filesystem::path toFileSystemPath(std::string_view pathText);

}  // namespace zelk
