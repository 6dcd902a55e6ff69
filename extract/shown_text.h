// Names, paths and arguments as a console line shows them.
//
// A name is the package's own bytes. Printed raw to a terminal, a hostile one could move the
// cursor, retitle the window, hide the line or turn it around, so there every character that acts
// instead of showing is written as \xNN of its bytes, the way `ls` quotes only for a terminal:
// the C0 and C1 controls and DEL; the bidirectional formatting characters, which reorder what
// follows them (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069); the line and paragraph
// separators U+2028 and U+2029; and every byte that begins no well-formed UTF-8 sequence, since a
// terminal may take a lone 0x9B for a control. To a pipe or a file the bytes go as stored, for
// scripts.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

enum class TextShown { AsStored, ControlBytesEscaped };

// Appends `text` up to its first zero byte, as a C string would end there.
void appendShown(std::string& line, std::string_view text, TextShown shown);

// One whole console line: `message`, then `text` as shown, then the newline.
std::string shownLine(std::string_view message, std::string_view text, TextShown shown);

}  // namespace zelk
