// The text of the progress line, for example
//   "  1.2 GiB of 4.0 GiB | 312 of 1,024 files | 41 MiB/s | 1:10 left"
// ASCII only: the tool reads no locale, so it cannot know what else the terminal would show.
// Nothing from the package goes into it but counts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "extract/write_progress.h"

namespace zelk {

// Bytes written of bytes to write, files written of files to write, and the rate and the time
// left at it when a rate is known. A line wider than `columns` loses whole fields from the right,
// never part of one; it is empty when not even the first field fits.
std::string progressText(const WriteFigures& figures, std::optional<double> bytesPerSecond,
                         std::size_t columns);

}  // namespace zelk
