// `zelk list`: every entry of each package, in table order.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "extract/shown_text.h"

namespace zelk {

struct ListOptions {
  bool longForm = false;  // -l
  bool json = false;
  bool recursive = false;
  TextShown outShown = TextShown::AsStored;
  TextShown errShown = TextShown::AsStored;
};

// The exit status: 0 when every package was read, 1 when any was not or standard output refused
// a line.
int runList(std::span<const std::string> operands, const ListOptions& options, std::ostream& out,
            std::ostream& err);

}  // namespace zelk
