// The manual pages and the README against the programs themselves: a program is run until it
// has printed every line it has; each line is reduced to its fixed text by putting the
// placeholders back in place of the values the test gave it, and must then stand in the manual
// page's DIAGNOSTICS and in the README's table of its console lines, with the same stream and
// exit status. The other way round, every line documented there must be one that the program
// printed, so neither document can keep a line the program no longer has.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace zelk::testing {

enum class Stream { Out, Err };

std::string streamName(Stream stream);

// A value the program put into a line, and the placeholder that the documents write for it.
struct Placeholder {
  std::string value;
  std::string format;
};

// One run of the program and the line of it that is looked at.
struct Provocation {
  std::string what;
  std::vector<std::string> args;
  Stream stream = Stream::Err;
  std::size_t lineNumber = 0;             // counted from 0 on that stream
  std::vector<Placeholder> placeholders;  // in the order they stand in the line
  bool needsSmallAddressSpace = false;
  std::string fedBy = {};  // a shell command that feeds the program's standard input, if any
  StandardOutput standardOutput = StandardOutput::Captured;
  // A JSON Lines object: reduced to its keys in order, every value "%s", not by placeholders.
  bool jsonKeys = false;
};

struct ConsoleLine {
  std::string text;  // without the newline, placeholders in place of values
  Stream stream = Stream::Err;
  std::optional<int> status;  // none where the line is printed on the way, as the title line
};

std::string readFile(const std::filesystem::path& path);
std::vector<std::string> splitLines(std::string_view text);

// Every line that `program` printed for the provocations, run in `folder`, reduced. A line that
// cannot be found or reduced fails the test that asked for the lines.
std::vector<ConsoleLine> printedLines(const std::string& program,
                                      const std::filesystem::path& folder,
                                      const std::vector<Provocation>& provocations);

// A JSON object's keys in order, each value "%s", as a line of the documents gives it; nothing
// when the line is no JSON object.
std::optional<std::string> reduceJsonLine(const std::string& line);

// The README's table in the section under `heading` (a whole heading line, "## ..." or
// "### ..."), up to the next heading: | `line` | stream | when | status |
std::vector<ConsoleLine> readmeLines(const std::string& readme, std::string_view heading);

// Undoes the few roff escapes that the manual pages' console lines use.
std::string roffText(std::string_view roff);

// The tagged paragraphs under DIAGNOSTICS: `.TP`, then `.B "line"`, then a description that
// begins "Standard error, status N:" or "Standard output, status N:" ("Standard output:" for a
// line printed on the way).
std::vector<ConsoleLine> manualPageLines(const std::string& page);

void expectDocumented(const std::vector<ConsoleLine>& documented,
                      const std::vector<ConsoleLine>& printed, const std::string& where);
void expectPrinted(const std::vector<ConsoleLine>& documented,
                   const std::vector<ConsoleLine>& printed, const std::string& where);

// Whether `lines` holds `wanted` one after another, each line first passed through `shown`.
bool holdsInARow(const std::vector<std::string>& lines, const std::vector<std::string>& wanted,
                 std::string (*shown)(const std::string&));

}  // namespace zelk::testing
