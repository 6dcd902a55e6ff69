/*
 * Runs a program once per provocation, cuts one chosen line of its output down to the wording the
 * documents use, and reads the same kind of ConsoleLine out of a Markdown table and a roff page.
 * The two comparing functions match entries by exact text, so the reduction and both parsers have
 * to arrive at the same spelling. A line or row that does not fit is recorded as a test failure
 * and skipped, so the rest is still looked at. A missing section gives an empty list, which
 * expectDocumented turns into a failure and expectPrinted accepts.
 */
#include "tests/support/documented_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "tests/support/strict_json.h"

namespace zelk::testing {

namespace fs = std::filesystem;

std::string streamName(Stream stream) { return stream == Stream::Out ? "stdout" : "stderr"; }

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps line endings
// as they are stored.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline ends the last line and starts no new one: "a\nb" and "a\nb\n" both give two
// lines. Empty lines in between are kept, and empty text gives no lines.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // Without the npos case, end + 1 would wrap to 0 on an unfinished last line and the loop would
    // never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// Puts each placeholder back where its value stands, searching on from the previous one; none
// when a value is not there.
std::optional<std::string> reduceLine(std::string line, const std::vector<Placeholder>& values) {
  std::size_t from = 0;
  for (const Placeholder& placeholder : values) {
    const std::size_t at = line.find(placeholder.value, from);
    if (at == std::string::npos) return std::nullopt;
    line.replace(at, placeholder.value.size(), placeholder.format);
    // Going on behind the inserted placeholder lets equal values be replaced in turn: "3 of 3"
    // with two values "3" written "%d" becomes "%d of 3", then "%d of %d".
    from = at + placeholder.format.size();
  }
  return line;
}

// A JSON object's keys in order, each value "%s"; the `<key>_hex` members beside a string that
// is not UTF-8 are told of in the documents' prose, not as lines of their own.
std::optional<std::string> reduceJsonLine(const std::string& line) {
  const JsonParse parse = parseStrictJson(line);
  if (!parse.parsed || parse.value.kind != JsonValue::Kind::Object) return std::nullopt;
  std::string reduced = "{";
  for (const std::string& key : parse.value.keys) {
    if (key.ends_with("_hex")) continue;
    // The opening brace is one character, so a greater size means that a key is already written.
    // Counting this way leaves no stray comma after a skipped key: {"a":1,"a_hex":"00","b":2}
    // becomes {"a":%s,"b":%s}.
    if (reduced.size() > 1) reduced += ',';
    reduced += '"' + key + "\":%s";
  }
  return reduced + "}";
}

std::vector<ConsoleLine> printedLines(const std::string& program, const fs::path& folder,
                                      const std::vector<Provocation>& provocations) {
  std::vector<ConsoleLine> reduced;
  for (const Provocation& provocation : provocations) {
    SCOPED_TRACE(provocation.what);
    // The limit of 1 GiB set below leaves no room for the address space a sanitizer reserves for
    // itself. expectPrinted skips under a sanitizer for the same reason.
    if (provocation.needsSmallAddressSpace && kUnderSanitizer) continue;
    ProcessOptions options;
    options.workingDirectory = folder;
    if (provocation.needsSmallAddressSpace) options.addressSpaceLimit = std::uint64_t{1} << 30;
    options.standardOutput = provocation.standardOutput;
    const ProcessResult result =
        provocation.fedBy.empty()
            ? runProcess(program, provocation.args, options)
            : runProgramFedBy(program, provocation.fedBy, provocation.args, options);
    // The next provocation starts without this one's "out"; anything else a run leaves in the
    // folder stays for the later ones.
    fs::remove_all(folder / "out");
    const std::string& text = provocation.stream == Stream::Out ? result.out : result.err;
    // Checked on the raw text, because splitLines gives the same result with and without the final
    // newline.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "unfinished line: " << text;
    const std::vector<std::string> streamLines = splitLines(text);
    if (provocation.lineNumber >= streamLines.size()) {
      ADD_FAILURE() << "no line " << provocation.lineNumber << " on "
                    << streamName(provocation.stream) << " for " << provocation.what;
      continue;
    }
    const std::string& line = streamLines[provocation.lineNumber];
    const auto fixed =
        provocation.jsonKeys ? reduceJsonLine(line) : reduceLine(line, provocation.placeholders);
    if (!fixed) {
      ADD_FAILURE() << "the line '" << line << "' lacks a value this test gave it";
      continue;
    }
    // The status is that of the whole run, also for a line printed before the end.
    reduced.push_back({*fixed, provocation.stream, result.status});
  }
  return reduced;
}

// The README's table under "Console lines and exit status": | `line` | stream | when | status |
std::vector<ConsoleLine> readmeLines(const std::string& readme, std::string_view heading) {
  // The newlines on both sides make the heading match as a whole line: "## A" is found neither in
  // "### A" nor in "## A b".
  const std::size_t section = readme.find("\n" + std::string(heading) + "\n");
  if (section == std::string::npos) return {};
  // Starting one further on passes over the heading's own "\n#". In the last section nothing is
  // found, and substr then takes the text to its end.
  const std::size_t sectionEnd = readme.find("\n#", section + 1);
  std::vector<ConsoleLine> lines;
  for (const std::string& row : splitLines(readme.substr(section, sectionEnd - section))) {
    // Only rows whose first cell opens with a backtick are entries, which leaves out the table's
    // header and its rule.
    if (!row.starts_with("| `")) continue;
    std::vector<std::string> cells;
    std::string_view rest = std::string_view(row).substr(2);
    for (std::size_t bar = rest.find(" | "); bar != std::string_view::npos;
         bar = rest.find(" | ")) {
      cells.emplace_back(rest.substr(0, bar));
      rest.remove_prefix(bar + 3);
    }
    // The last cell has no " | " after it, only the closing bar. "| `a` | stderr | never | 2 |" is
    // cut into "`a`", "stderr" and "never" by the loop, and "2" here.
    cells.emplace_back(rest.substr(0, rest.rfind(" |")));
    if (cells.size() != 4 || cells[0].size() < 2) {
      ADD_FAILURE() << "README row not of four cells: " << row;
      continue;
    }
    ConsoleLine line{cells[0].substr(1, cells[0].size() - 2),
                     cells[1] == "stdout" ? Stream::Out : Stream::Err, std::nullopt};
    // A dash leaves the status empty. Any other cell has to begin with a number, or std::stoi
    // throws.
    if (cells[3] != "—") line.status = std::stoi(cells[3]);
    lines.push_back(line);
  }
  return lines;
}

// Undoes the few roff escapes that the manual page's console lines use.
std::string roffText(std::string_view roff) {
  std::string text;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      text.push_back(roff[i]);
      continue;
    }
    const std::string_view escape = roff.substr(i + 1);
    // The loop's own ++i passes the backslash, so each step below counts only what follows it: 3
    // for "(aq", making "can\(aqt" into "can't".
    if (escape.starts_with("(aq")) {
      text.push_back('\'');
      i += 3;
    } else if (escape.starts_with("(dq")) {
      text.push_back('"');
      i += 3;
    } else if (escape.starts_with("-") || escape.starts_with("e")) {
      text.push_back(escape[0] == '-' ? '-' : '\\');
      i += 1;
    } else if (escape.starts_with("&") || escape.starts_with(":") || escape.starts_with("%")) {
      // These escapes print nothing: they only guard a character or mark where a word may be
      // broken.
      i += 1;
    } else if (escape.starts_with("f")) {
      i += 2;  // a font change, \fB, \fI, \fR or \fP
    } else {
      // An unknown escape keeps its backslash, and the character after it is handled by the next
      // pass.
      text.push_back(roff[i]);
    }
  }
  return text;
}

// The tagged paragraphs under DIAGNOSTICS: `.TP`, then `.B "line"`, then a description that
// begins "Standard error, status N:" or "Standard output, status N:" ("Standard output:" for a
// line printed on the way).
std::vector<ConsoleLine> manualPageLines(const std::string& manualPage) {
  const std::vector<std::string> page = splitLines(manualPage);
  const auto section = std::find(page.begin(), page.end(), ".SH DIAGNOSTICS");
  std::vector<ConsoleLine> lines;
  // Without the section, the index starts beyond the page's end and the loop does not run. The
  // bound also keeps the two lines after a tag mark in range.
  for (auto i = static_cast<std::size_t>(section - page.begin()) + 1; i + 2 < page.size(); ++i) {
    if (page[i].starts_with(".SH ")) break;
    if (page[i] != ".TP") continue;
    const std::string& tag = page[i + 1];
    const std::string& description = page[i + 2];
    if (!tag.starts_with(".B \"") || !tag.ends_with('"')) {
      ADD_FAILURE() << "DIAGNOSTICS tag not of the form .B \"line\": " << tag;
      continue;
    }
    ConsoleLine documented{roffText(tag.substr(4, tag.size() - 5)),
                           description.starts_with("Standard output") ? Stream::Out : Stream::Err,
                           std::nullopt};
    const std::string statusWord = ", status ";
    // Only the description's first line is searched, so the status must stand there. std::stoi
    // stops at the colon: ", status 2: ..." gives 2.
    const std::size_t status = description.find(statusWord);
    if (status != std::string::npos) {
      documented.status = std::stoi(description.substr(status + statusWord.size()));
    }
    lines.push_back(documented);
  }
  return lines;
}

void expectDocumented(const std::vector<ConsoleLine>& documented,
                      const std::vector<ConsoleLine>& printedLines, const std::string& where) {
  ASSERT_FALSE(documented.empty()) << "no console lines found in " << where;
  for (const ConsoleLine& printed : printedLines) {
    SCOPED_TRACE(printed.text);
    const auto entry = std::find_if(documented.begin(), documented.end(),
                                    [&](const ConsoleLine& d) { return d.text == printed.text; });
    if (entry == documented.end()) {
      ADD_FAILURE() << "the tool prints '" << printed.text << "', which " << where << " lacks";
      continue;
    }
    EXPECT_EQ(streamName(entry->stream), streamName(printed.stream)) << where;
    // An entry without a status is one printed on the way, so the run's exit status is not held
    // against it.
    if (entry->status) {
      EXPECT_EQ(entry->status, printed.status) << where;
    }
  }
}

// Compares texts only; stream and status are checked by expectDocumented.
void expectPrinted(const std::vector<ConsoleLine>& documented,
                   const std::vector<ConsoleLine>& printed, const std::string& where) {
  if (kUnderSanitizer) GTEST_SKIP() << "the line for exhausted memory is not provoked here";
  for (const ConsoleLine& line : documented) {
    EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                            [&](const ConsoleLine& p) { return p.text == line.text; }))
        << where << " documents '" << line.text << "', which the tool did not print";
  }
}

// Whether `lines` holds `wanted` one after another, each line first passed through `shown`.
bool holdsInARow(const std::vector<std::string>& lines, const std::vector<std::string>& wanted,
                 std::string (*shown)(const std::string&)) {
  if (wanted.empty()) return false;
  // Adding on the left avoids the wrap-around that lines.size() - wanted.size() would have when
  // `wanted` is longer.
  for (std::size_t start = 0; start + wanted.size() <= lines.size(); ++start) {
    if (std::equal(wanted.begin(), wanted.end(), lines.begin() + static_cast<std::ptrdiff_t>(start),
                   [&](const std::string& w, const std::string& line) { return shown(line) == w; }))
      return true;
  }
  return false;
}

}  // namespace zelk::testing
