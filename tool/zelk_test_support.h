// For the tests of `zelk`: the run driven in-process, and JSON Lines compared as parsed values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/strict_json.h"
#include "tool/zelk_run.h"

namespace zelk::testing {

struct ZelkResult {
  std::string out;
  std::string err;
  int status = -1;
};

inline ZelkResult runZelkWith(const std::vector<std::string>& args,
                              const ZelkOptions& options = {}) {
  std::vector<const char*> argv(args.size());
  std::ranges::transform(args, argv.begin(), [](const std::string& arg) { return arg.c_str(); });
  std::ostringstream out;
  std::ostringstream err;
  const int status = runZelk(argv, out, err, options);
  return {out.str(), err.str(), status};
}

// `text` as the inside of a JSON string, for expected lines that hold a path: a Windows path's
// backslashes escaped.
inline std::string jsonEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// The lines of JSON Lines text, each parsed strictly (a key twice, NaN, a lone surrogate or a
// raw control character fails the test).
inline std::vector<JsonValue> parsedLines(const std::string& text) {
  const JsonLinesParse parse = parseStrictJsonLines(text);
  EXPECT_TRUE(parse.parsed) << parse.error << "\n" << text;
  return parse.lines;
}

// The expected lines, written as JSON text in the test, parsed the same way.
inline std::vector<JsonValue> expectedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return parsedLines(text);
}

}  // namespace zelk::testing
