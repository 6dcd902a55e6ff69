// What `zelk --help`, `zelk <command> --help` and `zelk --version` answer.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

std::string zelkHelp();
// The help of `list`, `info`, `extract` or `verify`; empty for any other name.
std::string commandHelp(std::string_view command);
std::string zelkVersion();

}  // namespace zelk
