/*
 * The POSIX answers, where only a slash separates names.
 */
#include "platform/path_rules.h"

namespace zelk::platform {

char pathSeparator() { return '/'; }

bool isPathSeparator(char c) { return c == '/'; }

std::size_t rootLength(std::string_view path) {
  const std::size_t firstName = path.find_first_not_of('/');
  // Slashes alone are all root: "//" gives 2, "/a" gives 1.
  return firstName == std::string_view::npos ? path.size() : firstName;
}

bool keepsNameAsWritten(std::string_view /*name*/) { return true; }

}  // namespace zelk::platform
