// `zelk list`: every entry of each package, in table order.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "extract/shown_text.h"
#include "tool/output_lines.h"
#include "tool/zelk_packages.h"

namespace zelk {

struct ListOptions {
  bool longForm = false;  // -l
  bool json = false;
  bool recursive = false;
  TextShown outShown = TextShown::AsStored;
  TextShown errShown = TextShown::AsStored;
};

// Appends the line of each entry of one package, in table order, as `list` prints them (the
// line naming the package aside), passing them on to `out` as they fill it. False once `out`
// has refused a write.
bool appendEntryLines(const PackageAtHand& at, const ListOptions& options, OutputLines& out);

// The exit status: 0 when every package was read, 1 when any was not or standard output refused
// a line.
int runList(std::span<const std::string> operands, const ListOptions& options, std::ostream& out,
            std::ostream& err);

}  // namespace zelk
