// The manual page and the README against the tool itself. The built tool is run over packages
// made by the package builder until it has printed every line it has; each line is reduced to its
// fixed text by putting the placeholders back in place of the values this test gave it, and must
// then stand in the manual page's DIAGNOSTICS and the README's table of console lines, with the
// same stream and exit status. The other way round, every line documented there must be one that
// the tool printed, so neither document can keep a line the tool no longer has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using builder::PackagePlan;

enum class Stream { Out, Err };

std::string streamName(Stream stream) { return stream == Stream::Out ? "stdout" : "stderr"; }

// A value the tool put into a line, and the placeholder that the documents write for it.
struct Placeholder {
  std::string value;
  std::string format;
};

// One run of the tool and the line of it that is looked at.
struct Provocation {
  std::string what;
  std::vector<std::string> args;
  Stream stream = Stream::Err;
  std::size_t lineNumber = 0;             // counted from 0 on that stream
  std::vector<Placeholder> placeholders;  // in the order they stand in the line
  bool needsSmallAddressSpace = false;
  std::string fedBy = {};  // a shell command that feeds the tool's standard input, if any
  testing::StandardOutput standardOutput = testing::StandardOutput::Captured;
};

struct ConsoleLine {
  std::string text;  // without the newline, placeholders in place of values
  Stream stream = Stream::Err;
  std::optional<int> status;  // none where the line is printed on the way, as the title line
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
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
    from = at + placeholder.format.size();
  }
  return line;
}

void writePackages(const fs::path& folder) {
  PackagePlan sample = builder::conPackage();
  sample.header.titleId = 0xABC;
  sample.entries = {directory("d"), file("a", "alpha", 0)};
  testing::writePackage(folder / "sample.con", sample);

  testing::writeBytes(folder / "small.con", std::vector<std::uint8_t>(100, 'C'));
  testing::writeBytes(folder / "notstfs.con", std::vector<std::uint8_t>(builder::kBlock, 'x'));

  PackagePlan badTable = sample;
  badTable.fileTableBlockNumber = 0x100000;
  testing::writePackage(folder / "badtable.con", badTable);

  PackagePlan unsafe = builder::conPackage();
  unsafe.entries = {directory("..")};
  testing::writePackage(folder / "unsafe.con", unsafe);

  PackagePlan illFormed = builder::conPackage();
  illFormed.entries = {file("a\xFF", "alpha")};
  testing::writePackage(folder / "illformed.con", illFormed);

  PackagePlan damaged = builder::conPackage();
  damaged.entries = {file("b", "bravo")};
  damaged.entries[0].startBlock = 0xFFFFF0;
  testing::writePackage(folder / "damaged.con", damaged);

  // The file entry's path is the folder that the entry before it made.
  PackagePlan unwritable = builder::conPackage();
  unwritable.entries = {directory("d"), file("d", "delta")};
  testing::writePackage(folder / "unwritable.con", unwritable);

  testing::writePackage(folder / "huge.con", sample);
}

std::vector<Provocation> provocations() {
  const auto failure = [](std::string what, std::vector<std::string> args,
                          std::vector<Placeholder> placeholders) {
    return Provocation{std::move(what), std::move(args), Stream::Err, 0, std::move(placeholders)};
  };
  std::vector<Provocation> all = {
      failure("no arguments", {}, {}),
      failure("package argument not UTF-8", {"pkg\xFF", "out"}, {{"pkg\xFF", "%s"}}),
      failure("no such package", {"missing.con", "out"}, {{"missing.con", "%s"}}),
      failure("package too small", {"small.con", "out"}, {{"small.con", "%s"}}),
      failure("no magic", {"notstfs.con", "out"}, {{"notstfs.con", "%s"}}),
      failure("file table outside", {"badtable.con", "out"}, {{"badtable.con", "%s"}}),
      failure("unsafe name", {"unsafe.con", "out"}, {{"..", "%s"}}),
      failure("name not UTF-8", {"illformed.con", "out"}, {{"a\xFF", "%s"}}),
      failure("blocks outside", {"damaged.con", "out"}, {{"b", "%s"}}),
      failure("folder at a file's path", {"unwritable.con", "out"}, {{"out/d", "%s"}}),
      {"title", {"sample.con", "out"}, Stream::Out, 0, {{"00000ABC", "%08X"}, {"2", "%zu"}}},
      {"closing", {"sample.con", "out"}, Stream::Out, 1, {{"out", "%s"}}},
      {"version", {"--version"}, Stream::Out, 0, {{ZELK_VERSION, "%s"}}},
  };
  // A file is read where it lies, whatever its size; a pipe is held in memory whole, so 1.5 GiB
  // through one exhausts an address space of 1 GiB.
  Provocation exhausted = failure("memory exhausted", {"/dev/stdin", "out"}, {});
  exhausted.needsSmallAddressSpace = true;
  exhausted.fedBy = "head -c 1610612736 /dev/zero | cat huge.con -";
  all.push_back(exhausted);
  Provocation outputLost = failure("standard output full", {"sample.con", "out"}, {});
  outputLost.standardOutput = testing::StandardOutput::Full;
  all.push_back(outputLost);
  return all;
}

// Every line that the built tool printed for the provocations, reduced. A line that cannot be
// found or reduced fails the test that asked for the lines.
const std::vector<ConsoleLine>& printedLines() {
  static const std::vector<ConsoleLine> lines = [] {
    const testing::TempDir dir;
    writePackages(dir.path());
    std::vector<ConsoleLine> reduced;
    for (const Provocation& provocation : provocations()) {
      SCOPED_TRACE(provocation.what);
      if (provocation.needsSmallAddressSpace && testing::kUnderSanitizer) continue;
      testing::ProcessOptions options;
      options.workingDirectory = dir.path();
      if (provocation.needsSmallAddressSpace) options.addressSpaceLimit = std::uint64_t{1} << 30;
      options.standardOutput = provocation.standardOutput;
      const testing::ProcessResult result =
          provocation.fedBy.empty()
              ? testing::runTool(provocation.args, options)
              : testing::runToolFedBy(provocation.fedBy, provocation.args, options);
      fs::remove_all(dir / "out");
      const std::string& text = provocation.stream == Stream::Out ? result.out : result.err;
      EXPECT_TRUE(text.empty() || text.back() == '\n') << "unfinished line: " << text;
      const std::vector<std::string> streamLines = splitLines(text);
      if (provocation.lineNumber >= streamLines.size()) {
        ADD_FAILURE() << "no line " << provocation.lineNumber << " on "
                      << streamName(provocation.stream) << " for " << provocation.what;
        continue;
      }
      const std::string& line = streamLines[provocation.lineNumber];
      const auto fixed = reduceLine(line, provocation.placeholders);
      if (!fixed) {
        ADD_FAILURE() << "the line '" << line << "' lacks a value this test gave it";
        continue;
      }
      reduced.push_back({*fixed, provocation.stream, result.status});
    }
    return reduced;
  }();
  return lines;
}

// The README's table under "Console lines and exit status": | `line` | stream | when | status |
std::vector<ConsoleLine> readmeLines() {
  const std::string readme = readFile(ZELK_README_PATH);
  const std::size_t section = readme.find("\n## Console lines and exit status\n");
  if (section == std::string::npos) return {};
  const std::size_t sectionEnd = readme.find("\n## ", section + 1);
  std::vector<ConsoleLine> lines;
  for (const std::string& row : splitLines(readme.substr(section, sectionEnd - section))) {
    if (!row.starts_with("| `")) continue;
    std::vector<std::string> cells;
    std::string_view rest = std::string_view(row).substr(2);
    for (std::size_t bar = rest.find(" | "); bar != std::string_view::npos;
         bar = rest.find(" | ")) {
      cells.emplace_back(rest.substr(0, bar));
      rest.remove_prefix(bar + 3);
    }
    cells.emplace_back(rest.substr(0, rest.rfind(" |")));
    if (cells.size() != 4 || cells[0].size() < 2) {
      ADD_FAILURE() << "README row not of four cells: " << row;
      continue;
    }
    ConsoleLine line{cells[0].substr(1, cells[0].size() - 2),
                     cells[1] == "stdout" ? Stream::Out : Stream::Err, std::nullopt};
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
    if (escape.starts_with("(aq")) {
      text.push_back('\'');
      i += 3;
    } else if (escape.starts_with("-") || escape.starts_with("e")) {
      text.push_back(escape[0] == '-' ? '-' : '\\');
      i += 1;
    } else if (escape.starts_with("&")) {
      i += 1;
    } else if (escape.starts_with("f")) {
      i += 2;  // a font change, \fB, \fI, \fR or \fP
    } else {
      text.push_back(roff[i]);
    }
  }
  return text;
}

// The tagged paragraphs under DIAGNOSTICS: `.TP`, then `.B "line"`, then a description that
// begins "Standard error, status N:" or "Standard output, status N:" ("Standard output:" for a
// line printed on the way).
std::vector<ConsoleLine> manualPageLines() {
  const std::vector<std::string> page = splitLines(readFile(ZELK_MANUAL_PAGE_PATH));
  const auto section = std::find(page.begin(), page.end(), ".SH DIAGNOSTICS");
  std::vector<ConsoleLine> lines;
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
    const std::size_t status = description.find(statusWord);
    if (status != std::string::npos) {
      documented.status = std::stoi(description.substr(status + statusWord.size()));
    }
    lines.push_back(documented);
  }
  return lines;
}

void expectDocumented(const std::vector<ConsoleLine>& documented, const std::string& where) {
  ASSERT_FALSE(documented.empty()) << "no console lines found in " << where;
  for (const ConsoleLine& printed : printedLines()) {
    SCOPED_TRACE(printed.text);
    const auto entry = std::find_if(documented.begin(), documented.end(),
                                    [&](const ConsoleLine& d) { return d.text == printed.text; });
    if (entry == documented.end()) {
      ADD_FAILURE() << "the tool prints '" << printed.text << "', which " << where << " lacks";
      continue;
    }
    EXPECT_EQ(streamName(entry->stream), streamName(printed.stream)) << where;
    if (entry->status) {
      EXPECT_EQ(entry->status, printed.status) << where;
    }
  }
}

void expectPrinted(const std::vector<ConsoleLine>& documented, const std::string& where) {
  if (testing::kUnderSanitizer)
    GTEST_SKIP() << "the line for exhausted memory is not provoked here";
  for (const ConsoleLine& line : documented) {
    const auto& printed = printedLines();
    EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                            [&](const ConsoleLine& p) { return p.text == line.text; }))
        << where << " documents '" << line.text << "', which the tool did not print";
  }
}

// The lines of --help, as the tool prints them.
std::vector<std::string> helpLines() {
  const testing::ProcessResult help = testing::runTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.ends_with('\n'));
  return splitLines(help.out);
}

// Whether `lines` holds `wanted` one after another, each line first passed through `shown`.
bool holdsInARow(const std::vector<std::string>& lines, const std::vector<std::string>& wanted,
                 std::string (*shown)(const std::string&)) {
  if (wanted.empty()) return false;
  for (std::size_t start = 0; start + wanted.size() <= lines.size(); ++start) {
    if (std::equal(wanted.begin(), wanted.end(), lines.begin() + static_cast<std::ptrdiff_t>(start),
                   [&](const std::string& w, const std::string& line) { return shown(line) == w; }))
      return true;
  }
  return false;
}

TEST(ManualPage, ShowsTheHelpAsPrinted) {
  const std::vector<std::string> page = splitLines(readFile(ZELK_MANUAL_PAGE_PATH));
  EXPECT_TRUE(holdsInARow(page, helpLines(), [](const std::string& line) {
    return roffText(line);
  })) << "the manual page lacks the lines of --help, in a row";
}

// In the README the help is an indented block, as a person sees it after typing the command.
TEST(Readme, ShowsTheHelpAsPrinted) {
  std::vector<std::string> block = {"$ zelk_extract --help"};
  const std::vector<std::string> help = helpLines();
  block.insert(block.end(), help.begin(), help.end());
  EXPECT_TRUE(holdsInARow(splitLines(readFile(ZELK_README_PATH)), block,
                          [](const std::string& line) {
                            return line.starts_with("    ") ? line.substr(4) : std::string();
                          }))
      << "the README lacks '$ zelk_extract --help' and its lines, in a row";
}

TEST(ManualPage, DocumentsEveryLineTheToolPrints) {
  expectDocumented(manualPageLines(), "the manual page");
}

TEST(ManualPage, DocumentsOnlyLinesTheToolPrints) {
  expectPrinted(manualPageLines(), "the manual page");
}

TEST(Readme, TablesEveryLineTheToolPrints) { expectDocumented(readmeLines(), "the README"); }

TEST(Readme, TablesOnlyLinesTheToolPrints) { expectPrinted(readmeLines(), "the README"); }

}  // namespace
}  // namespace zelk
