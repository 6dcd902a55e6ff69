// Names, paths and arguments as a console line shows them.
//
// A name is the package's own bytes. Printed raw to a terminal, a hostile one could move the
// cursor, retitle the window or hide the line, so there control bytes show as \xNN, the way `ls`
// quotes only for a terminal. To a pipe or a file the bytes go as stored, for scripts.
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
