// zelk_extract's manual page and the README against the tool itself, over packages made by the
// package builder (tests/support/documented_lines.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/documented_lines.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using builder::PackagePlan;
using testing::ConsoleLine;
using testing::Placeholder;
using testing::Provocation;
using testing::splitLines;
using testing::Stream;

// Writes the packages that the provocations run the tool on. The file names must match the
// arguments in provocations(), which names them without a path.
void writePackages(const fs::path& folder) {
  PackagePlan sample = builder::conPackage();
  sample.header.titleId = 0xABC;
  sample.entries = {directory("d"), file("a", "alpha", 0)};
  testing::writePackage(folder / "sample.con", sample);

  // A hundred bytes are too few for the first block, so the size test stops this one before its
  // magic matters.
  testing::writeBytes(folder / "small.con", std::vector<std::uint8_t>(100, 'C'));
  // One whole block, so that the size test passes and the wrong magic is what stops it.
  testing::writeBytes(folder / "notstfs.con", std::vector<std::uint8_t>(builder::kBlock, 'x'));

  PackagePlan badTable = sample;
  // Block 0x100000 is 1048576 blocks in, far past the end of a package that holds one small file.
  badTable.fileTableBlockNumber = 0x100000;
  testing::writePackage(folder / "badtable.con", badTable);

  PackagePlan unsafe = builder::conPackage();
  // As a path component this name would lead out of the output folder.
  unsafe.entries = {directory("..")};
  testing::writePackage(folder / "unsafe.con", unsafe);

  PackagePlan illFormed = builder::conPackage();
  // The byte 0xFF occurs nowhere in well-formed UTF-8.
  illFormed.entries = {file("a\xFF", "alpha")};
  testing::writePackage(folder / "illformed.con", illFormed);

  PackagePlan damaged = builder::conPackage();
  damaged.entries = {file("b", "bravo")};
  // Only the start block is changed, to one outside the package, so the run gets as far as this
  // file's data before it fails.
  damaged.entries[0].startBlock = 0xFFFFF0;
  testing::writePackage(folder / "damaged.con", damaged);

  // The file entry's path is the folder that the entry before it made.
  PackagePlan unwritable = builder::conPackage();
  unwritable.entries = {directory("d"), file("d", "delta")};
  testing::writePackage(folder / "unwritable.con", unwritable);

  // The same bytes as sample.con; what makes it huge is the run of zeros that the memory
  // provocation appends through a pipe.
  testing::writePackage(folder / "huge.con", sample);
}

// Lists one run of the tool for each line it can print, naming the stream, the line's index on
// that stream and the parts that vary from run to run.
std::vector<Provocation> provocations() {
  // A failure's message is the first line on standard error, hence index 0 there.
  const auto failure = [](std::string what, std::vector<std::string> args,
                          std::vector<Placeholder> placeholders) {
    return Provocation{std::move(what), std::move(args), Stream::Err, 0, std::move(placeholders)};
  };
  // Each placeholder pairs text from this run with the format mark that stands for it. For the
  // title line, sample.con has title ID 0xABC and two entries, so 00000ABC goes with %08X and 2
  // with %zu. The closing line is the second on standard output, hence its index 1.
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
  // The package comes first in the pipe, so its first block is accepted and the tool goes on to
  // hold the rest; 1610612736 zero bytes are 1.5 GiB. Zeros alone would be rejected for their
  // magic.
  exhausted.fedBy = "head -c 1610612736 /dev/zero | cat huge.con -";
  all.push_back(exhausted);
  // The package and folder are good, so standard output is the only thing left to fail.
  Provocation outputLost = failure("standard output full", {"sample.con", "out"}, {});
  outputLost.standardOutput = testing::StandardOutput::Full;
  all.push_back(outputLost);
  return all;
}

// The static is filled on the first call, so the tests that share it within one process run the
// provocations once. The lines are held by value and outlast the temporary folder they came from.
const std::vector<ConsoleLine>& printedLines() {
  static const std::vector<ConsoleLine> lines = [] {
    const testing::TempDir dir;
    writePackages(dir.path());
    return testing::printedLines(testing::toolPath(), dir.path(), provocations());
  }();
  return lines;
}

std::vector<ConsoleLine> readmeLines() {
  return testing::readmeLines(testing::readFile(ZELK_README_PATH),
                              "## Console lines and exit status");
}

std::vector<ConsoleLine> manualPageLines() {
  return testing::manualPageLines(testing::readFile(ZELK_MANUAL_PAGE_PATH));
}

// The lines of --help, as the tool prints them.
std::vector<std::string> helpLines() {
  const testing::ProcessResult help = testing::runTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.ends_with('\n'));
  return splitLines(help.out);
}

TEST(ManualPage, ShowsTheHelpAsPrinted) {
  const std::vector<std::string> page = splitLines(testing::readFile(ZELK_MANUAL_PAGE_PATH));
  // The page's lines are turned from roff into plain text before they are compared, as the help is
  // printed without markup.
  EXPECT_TRUE(testing::holdsInARow(page, helpLines(), [](const std::string& line) {
    return testing::roffText(line);
  })) << "the manual page lacks the lines of --help, in a row";
}

// In the README the help is an indented block, as a person sees it after typing the command.
TEST(Readme, ShowsTheHelpAsPrinted) {
  std::vector<std::string> block = {"$ zelk_extract --help"};
  const std::vector<std::string> help = helpLines();
  block.insert(block.end(), help.begin(), help.end());
  // An indented line loses its four spaces and any other line becomes empty. Prose in the README
  // therefore cannot match a line of the help, while a blank line inside the block still matches a
  // blank line of it.
  EXPECT_TRUE(testing::holdsInARow(splitLines(testing::readFile(ZELK_README_PATH)), block,
                                   [](const std::string& line) {
                                     return line.starts_with("    ") ? line.substr(4)
                                                                     : std::string();
                                   }))
      << "the README lacks '$ zelk_extract --help' and its lines, in a row";
}

// This test and the next compare in opposite directions: this one finds a printed line the page
// lacks, the next one a documented line the tool no longer prints.
TEST(ManualPage, DocumentsEveryLineTheToolPrints) {
  testing::expectDocumented(manualPageLines(), printedLines(), "the manual page");
}

TEST(ManualPage, DocumentsOnlyLinesTheToolPrints) {
  testing::expectPrinted(manualPageLines(), printedLines(), "the manual page");
}

// The same pair of comparisons for the README, whose lines are taken from the section named in
// readmeLines().
TEST(Readme, TablesEveryLineTheToolPrints) {
  testing::expectDocumented(readmeLines(), printedLines(), "the README");
}

TEST(Readme, TablesOnlyLinesTheToolPrints) {
  testing::expectPrinted(readmeLines(), printedLines(), "the README");
}

}  // namespace
}  // namespace zelk
