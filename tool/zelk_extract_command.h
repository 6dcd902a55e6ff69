// `zelk extract [OPTION]... PACKAGE FOLDER [MEMBER]...` and `zelk extract -O [OPTION]... PACKAGE
// [MEMBER]...`: zelk_extract's run, with members, patterns, --exclude, --strip-components, and
// -O for the contents on standard output. With no option and no member it is zelk_extract's run
// itself, so the lines, the tree and the status are exactly that program's.
#pragma once

#include <ostream>
#include <span>

#include "extract/extract_walk.h"
#include "extract/shown_text.h"
#include "platform/byte_sink.h"
#include "tool/progress_line.h"

namespace zelk {

struct ExtractSettings {
  unsigned workers = 1;  // threads that write files, at least one
  // The walk into a folder: tests compare it with extractEntriesInTableOrder in its place.
  decltype(&extractEntries) walk = &extractEntries;
  ProgressSettings progress;  // a terminal to draw the progress line on, if any
  // Where -O writes the contents; none: `out`.
  platform::ByteSink* contents = nullptr;
};

// `args` follows the command's name. Yields the exit status: 0 every chosen entry extracted (or
// --help or --version answered), 1 a failure or a member that names nothing, 2 a wrong command
// line.
int runExtractCommand(std::span<const char* const> args, std::ostream& out, std::ostream& err,
                      TextShown errShown, const ExtractSettings& settings);

}  // namespace zelk
