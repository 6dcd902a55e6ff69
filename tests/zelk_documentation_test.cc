// zelk's manual page and the README against the program itself, over packages made by the
// package builder (tests/support/documented_lines.h): every line it prints, on either stream,
// the lines of its listings and its facts among them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "builder/metadata_writer.h"
#include "builder/package_builder.h"
#include "platform/injected_faults.h"
#include "tests/support/documented_lines.h"
#include "tests/support/test_support.h"
#include "tool/zelk_test_support.h"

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

// One fixed time for the entries of the sample package. The long listing has to show it as
// 2025-08-30 14:02:36, the text that provocations() replaces, so the two change together.
const std::uint32_t kStamp = builder::packedTime(2025, 8, 30, 14, 2, 36);

// Every field a value of its own that no label holds, so that each line reduces to its form.
builder::MetadataPlan sampleMetadata() {
  builder::MetadataPlan metadata;
  metadata.contentType = 0x30000;
  metadata.metadataVersion = 2;
  metadata.version = 1;
  metadata.allocatedBlocks = 3;
  metadata.displayNames = {u"Name"};
  metadata.descriptions = {u"Description"};
  metadata.publisher = u"Publisher";
  metadata.titleName = u"Title";
  metadata.thumbnail = builder::pngImage();
  return metadata;
}

// Unlike testing::writePackage, which takes the plan alone, this overload lays the metadata over
// the finished package's bytes and then writes them out.
void writePackage(const fs::path& path, const PackagePlan& plan,
                  const builder::MetadataPlan& metadata) {
  builder::Bytes bytes = builder::buildPackage(plan);
  builder::writeMetadata(bytes, metadata);
  testing::writeBytes(path, bytes);
}

// d/a in data blocks 1 and 2, b in 3 to 5; 400 blocks allocated, so two levels of tables.
PackagePlan verifiedPlan(PackagePlan plan) {
  // The last argument of file() is the index of the parent folder in this list, so `a` lies in `d`
  // while `b`, without one, lies at the root. The lines below address the files by index as well,
  // so the order matters.
  plan.entries = {directory("d"), file("a", builder::patternBytes(5000, 1), 0),
                  file("b", builder::patternBytes(9000, 2))};
  plan.entries[1].firstDataBlock = 1;
  plan.entries[2].firstDataBlock = 3;
  // A table of the lowest level covers 170 blocks, so 400 blocks need three of them, for 0 to 169,
  // 170 to 339 and 340 to 399, and a second level above to hold them together.
  plan.allocatedBlocks = 400;
  plan.sign = true;
  return plan;
}

// Packages for each line of `zelk verify`: good ones, and one for each kind of damage.
void writeVerifiedPackages(const fs::path& folder) {
  const PackagePlan con = verifiedPlan(builder::conPackage());
  testing::writePackage(folder / "good.con", con);
  testing::writePackage(folder / "good.live", verifiedPlan(builder::livePackage()));
  // Made from the header alone and used just to ask where blocks and tables lie. It serves for the
  // packages below that share con's header.
  const builder::PackageBuilder layout(con.header);
  // Each call builds the package anew, so a file carries one flipped bit and no damage from the
  // call before. The exclusive or changes the byte whatever it held, and at() throws if the offset
  // lies outside the package, so a wrong offset can't leave a good package behind unnoticed.
  const auto damaged = [&](const std::string& name, std::uint64_t offset) {
    builder::Bytes bytes = builder::buildPackage(con);
    bytes.at(offset) ^= 0x01;
    testing::writeBytes(folder / name, bytes);
  };
  // For this package verifyLines() expects a second line with the reason "header hash does not
  // match", and provocations() expects the same reason from `extract --verify`. The offset has to
  // stay within what that hash covers.
  damaged("metadata.con", 0x411);
  damaged("license.con", 0x22C);
  // Block 4 is the second of b's three blocks, 3 to 5, and the line expected for it names `b` and
  // 4. The 7 is just some byte inside the block.
  damaged("block.con", layout.dataBlockOffset(4) + 7);
  // The second table of the lowest level covers blocks 170 to 339, where neither file has data, so
  // the damage is reported for the table and its range and not for a file. A CON package keeps two
  // copies of a table; the flipped bit goes into the one in use.
  damaged("table.con", layout.tableOffset(0, 1, layout.copyInUse()) + 30);
  // Level 1 is the top level for 400 blocks, so this damages the table that the top hash is
  // checked against.
  damaged("top.con", layout.tableOffset(1, 0, layout.copyInUse()) + 30);
  // One level of tables, which lies before the blocks, so that only b's last blocks are cut off.
  PackagePlan small = con;
  // Without the 400 the package has just the blocks its files need. The cut then falls at the
  // start of block 4: b's first block, 3, is still there, 4 and 5 are gone, and the chain is
  // expected to fail at 4.
  small.allocatedBlocks.reset();
  builder::Bytes cut = builder::buildPackage(small);
  cut.resize(static_cast<std::size_t>(layout.dataBlockOffset(4)));
  testing::writeBytes(folder / "cut.con", cut);
  // b's first block names itself as the next, and the tree is made over that.
  PackagePlan linked = verifiedPlan(builder::livePackage());
  linked.entries[2].layout = builder::ChainLayout::Linked;
  builder::PackageBuilder looping(linked.header);
  builder::layOutPackage(looping, linked);
  // The link has to be set after layOutPackage, which lays out the chains, and before finish,
  // which makes the hashes. Set later, it would no longer match its hash, and the package would
  // show a damaged table instead of a chain that runs in a circle at block 3.
  looping.setNextBlock(3, 3);
  looping.finish(400);
  testing::writeBytes(folder / "looping.live", looping.take());
  builder::Bytes beyond = builder::buildPackage(con);
  builder::MetadataPlan huge;
  // Three levels of tables with 170 entries each cover 170 * 170 * 170 = 4,913,000 blocks. A count
  // of 5,000,000 is beyond that, though the file itself stays as small as good.con: just the
  // metadata makes the claim.
  huge.allocatedBlocks = 5'000'000;
  builder::writeMetadata(beyond, huge);
  testing::writeBytes(folder / "beyond.con", beyond);
}

// Fills one folder with all that the command lines in provocations() name. Those use bare names
// such as sample.con, so a file renamed here has to be renamed there, in the arguments and in the
// placeholders.
void writePackages(const fs::path& folder) {
  PackagePlan sample = builder::conPackage();
  // Printed with eight digits as 00000ABC, both by `info` and in the title line of `extract`.
  sample.header.titleId = 0xABC;
  sample.entries = {directory("d"), file("a", "alpha", 0)};
  for (builder::EntryPlan& entry : sample.entries) entry.updated = entry.accessed = kStamp;
  writePackage(folder / "sample.con", sample, sampleMetadata());
  // The same bytes as sample.con. It becomes huge just in the pipe of the "memory exhausted"
  // provocations, where 1.5 GiB of zeros follow it.
  writePackage(folder / "huge.con", sample, sampleMetadata());

  builder::MetadataPlan notPng = sampleMetadata();
  notPng.thumbnail = "not a PNG";
  notPng.titleThumbnail = "nor this";
  writePackage(folder / "notpng.con", sample, notPng);

  // Two different refusals: 100 bytes are too few for a package at all, while a whole block of `x`
  // gets past the size check and fails for want of the magic.
  testing::writeBytes(folder / "small.con", std::vector<std::uint8_t>(100, 'C'));
  testing::writeBytes(folder / "notstfs.con", std::vector<std::uint8_t>(builder::kBlock, 'x'));
  PackagePlan badTable = sample;
  // Block 0x100000 is 1,048,576, far past the end of a package with a few blocks.
  badTable.fileTableBlockNumber = 0x100000;
  testing::writePackage(folder / "badtable.con", badTable);
  // For `extract`: a name it refuses, one that is not UTF-8, a file whose blocks lie outside.
  PackagePlan refused = sample;
  // The entries are replaced for each of the three packages, which leaves one file in each, so the
  // line about that file is the first on standard error.
  refused.entries = {file("x..y", "x")};
  testing::writePackage(folder / "unsafe.con", refused);
  // The byte 0xFF occurs nowhere in well-formed UTF-8, so the name is ill-formed whatever stands
  // around it.
  refused.entries = {file("n\xFF", "n")};
  testing::writePackage(folder / "illformed.con", refused);
  refused.entries = {file("zz.bin", "zz")};
  refused.entries[0].startBlock = 0xFFFFFF;
  testing::writePackage(folder / "damaged.con", refused);
  fs::create_directories(folder / "dir");
  // For `extract -k`: the file it would write stands there before the run.
  fs::create_directories(folder / "kept" / "d");
  // The path below `kept` has to match the entry d/a of sample.con, or `extract -k` would find
  // nothing in its way and print no refusal.
  testing::writeBytes(folder / "kept" / "d" / "a", {'o', 'l', 'd'});
  // A folder where an image is to go: it cannot be written there.
  fs::create_directories(folder / "blocked" / "sample.con.thumbnail.png");
  writeVerifiedPackages(folder);
}

// `what` labels the provocation; it isn't the text expected. A placeholder pairs text as printed
// with the printf form that stands for it in the documentation, so "lisst" turns into "%s". `line`
// counts from 0 within the one stream, here standard error.
Provocation failure(std::string what, std::vector<std::string> args,
                    std::vector<Placeholder> placeholders, std::size_t line = 0) {
  return Provocation{std::move(what), std::move(args), Stream::Err, line, std::move(placeholders)};
}

Provocation output(std::string what, std::vector<std::string> args,
                   std::vector<Placeholder> placeholders, std::size_t line = 0) {
  return Provocation{std::move(what), std::move(args), Stream::Out, line, std::move(placeholders)};
}

// Lists no placeholders: jsonKeys is set instead, since a record's values differ from run to run
// while its keys are what gets documented.
Provocation jsonLine(std::string what, std::vector<std::string> args, std::size_t line = 0) {
  Provocation provocation = output(std::move(what), std::move(args), {}, line);
  provocation.jsonKeys = true;
  return provocation;
}

// The facts of `zelk info sample.con`, one provocation a line.
std::vector<Provocation> infoLines() {
  // The order is that in which `info` prints the facts, because the index in this list becomes the
  // line number expected below. A new fact goes where the program prints it; put elsewhere, it
  // shifts the ones after it and their lines no longer fit.
  const std::vector<std::pair<std::string, std::string>> facts = {
      {"package", "sample.con"},
      {"kind", "CON"},
      {"content type", "0x00030000 Theme"},
      {"metadata version", "2"},
      {"title id", "00000ABC"},
      {"title name", "Title"},
      {"display name", "Name"},
      {"description", "Description"},
      {"publisher", "Publisher"},
      {"version", "0.0.0.1"},
      {"base version", "0.0.0.0"},
      {"media id", "00000000"},
      {"console id", "0000000000"},
      {"profile id", "0000000000000000"},
      {"device id", std::string(40, '0')},
      {"content size", "0"},
      {"entries", "2"},
      {"allocated blocks", "3"},
      {"unallocated blocks", "0"},
      {"hash levels", "1"},
      {"table copies", "2"},
      {"thumbnail", std::to_string(builder::pngImage().size()) + " bytes"},
      {"title thumbnail", "none"},
  };
  std::vector<Provocation> lines;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const auto& [label, value] = facts[i];
    // The placeholder takes in the label, so "entries: 2" becomes "entries: %s". With the bare
    // value, a text as short as "2" or "0" could be taken for another part of a line.
    const std::string line = std::string(label).append(": ");
    lines.push_back(output(std::string("info: ").append(label), {"info", "sample.con"},
                           {{line + value, line + "%s"}}, i));
  }
  return lines;
}

// The lines of `zelk verify`, on the packages of writeVerifiedPackages.
std::vector<Provocation> verifyLines() {
  // Here `what` is again just a label. In the first line printed, the package's name becomes a
  // placeholder and the rest is kept word for word.
  const auto problem = [](const std::string& name, const std::string& what) {
    return output(what, {"verify", name}, {{name, "%s"}});
  };
  // The line for a file whose chain fails: the package, the path in it and the block where it went
  // wrong.
  const auto chain = [](const std::string& name, const std::string& path, const std::string& block,
                        std::size_t line) {
    return output(name + ": a chain", {"verify", name}, {{name, "%s"}, {path, "%s"}, {block, "%u"}},
                  line);
  };
  const auto last = [](const std::string& name, const std::string& what, std::size_t line) {
    return output(name + ": not verified", {"verify", name}, {{name, "%s"}, {what, "%s"}}, line);
  };
  // The numbers follow from writeVerifiedPackages: 400 is the count of allocated blocks in the
  // good packages, and 0, 170 and 339 are the level and the range of the table damaged in
  // table.con. Change the layout there and these have to follow.
  return {
      failure("--json with -q", {"verify", "--json", "-q", "good.con"}, {}),
      output("verified, CON", {"verify", "good.con"},
             {{"good.con", "%s"}, {"2", "%u"}, {"400", "%u"}}),
      output("verified, LIVE", {"verify", "good.live"},
             {{"good.live", "%s"}, {"2", "%u"}, {"400", "%u"}}),
      problem("metadata.con", "header hash"),
      last("metadata.con", "header hash does not match", 1),
      problem("license.con", "signature"),
      problem("top.con", "top hash"),
      output("a table", {"verify", "table.con"},
             {{"table.con", "%s"}, {"0", "%u"}, {"170", "%u"}, {"339", "%u"}}),
      chain("block.con", "b", "4", 0),
      chain("looping.live", "b", "3", 0),
      chain("cut.con", "b", "4", 0),
      problem("beyond.con", "beyond the tree's cover"),
      jsonLine("a package in verify's JSON", {"verify", "--json", "good.con"}),
      jsonLine("a package beyond the tree's cover, in JSON", {"verify", "--json", "beyond.con"}),
  };
}

std::vector<Provocation> provocations() {
  std::vector<Provocation> all = {
      failure("no command", {}, {}),
      failure("the line after a usage error", {}, {}, 1),
      failure("unknown command", {"lisst", "sample.con"}, {{"lisst", "%s"}}),
      failure("unknown option", {"list", "--bogus", "sample.con"}, {{"--bogus", "%s"}}),
      failure("a value where none is taken", {"list", "--long=1", "sample.con"},
              {{"--long", "%s"}}),
      failure("no value", {"info", "sample.con", "--thumbnails"}, {{"--thumbnails", "%s"}}),
      failure("an option twice", {"info", "--thumbnails=a", "--thumbnails=b", "sample.con"},
              {{"--thumbnails", "%s"}}),
      failure("no package", {"list"}, {{"list", "%s"}}),
      failure("folder not UTF-8", {"info", "--thumbnails", "o\xFF", "sample.con"},
              {{"o\xFF", "%s"}}),
      failure("no such package", {"list", "missing.con"}, {{"missing.con", "%s"}}),
      failure("package too small", {"list", "small.con"}, {{"small.con", "%s"}}),
      failure("no magic", {"info", "notstfs.con"}, {{"notstfs.con", "%s"}}),
      failure("file table outside", {"list", "badtable.con"}, {{"badtable.con", "%s"}}),
      failure("a folder without -r", {"list", "dir"}, {{"dir", "%s"}}),
      failure("package argument not UTF-8", {"list", "pkg\xFF"}, {{"pkg\xFF", "%s"}}),
      failure("thumbnail not a PNG", {"info", "--thumbnails", "out", "notpng.con"},
              {{"notpng.con", "%s"}}),
      failure("title thumbnail not a PNG", {"info", "--thumbnails", "out", "notpng.con"},
              {{"notpng.con", "%s"}}, 1),
      failure("an image that cannot be written", {"info", "--thumbnails", "blocked", "sample.con"},
              {{"blocked/sample.con.thumbnail.png", "%s"}}),
      output("version", {"--version"}, {{ZELK_VERSION, "%s"}}),
      output("a path", {"list", "sample.con"}, {{"d/", "%s"}}),
      output("a package's heading", {"list", "sample.con", "sample.con"}, {{"sample.con", "%s"}}),
      output("the line between packages", {"list", "sample.con", "sample.con"}, {}, 3),
      output("a long line", {"list", "-l", "sample.con"},
             {{"-", "%c"},
              {"         5", "%10u"},
              {"2025-08-30 14:02:36", "%s"},
              {"ok", "%s"},
              {"d/a", "%s"}},
             1),
      jsonLine("an entry in JSON", {"list", "--json", "sample.con"}),
      jsonLine("a package in JSON", {"info", "--json", "sample.con"}),
      jsonLine("a package not read, in JSON", {"list", "--json", "missing.con"}),
      failure("extract: no folder", {"extract", "sample.con"}, {{"extract", "%s"}}),
      failure("extract: a count that is none",
              {"extract", "--strip-components=x", "sample.con", "out"}, {{"x", "%s"}}),
      failure("extract: a member that names nothing", {"extract", "sample.con", "out", "nope"},
              {{"nope", "%s"}}),
      output("extract: the title line", {"extract", "sample.con", "out"},
             {{"00000ABC", "%08X"}, {"2", "%zu"}}),
      output("extract: the closing line", {"extract", "sample.con", "out", "d"}, {{"out", "%s"}},
             1),
      failure("extract: no such package", {"extract", "missing.con", "out"},
              {{"missing.con", "%s"}}),
      failure("extract: package argument not UTF-8", {"extract", "-O", "pkg\xFF"},
              {{"pkg\xFF", "%s"}}),
      failure("extract: an unsafe name", {"extract", "-O", "unsafe.con"}, {{"x..y", "%s"}}),
      failure("extract: an ill-formed name", {"extract", "illformed.con", "out"},
              {{"n\xFF", "%s"}}),
      failure("extract: a damaged file", {"extract", "damaged.con", "out"}, {{"zz.bin", "%s"}}),
      failure("extract --verify: a package refused", {"extract", "--verify", "metadata.con", "out"},
              {{"metadata.con", "%s"}, {"header hash does not match", "%s"}}),
      failure("extract: -O with --json", {"extract", "-O", "--json", "sample.con"}, {}),
      failure("extract: -k with --skip-old-files",
              {"extract", "-k", "--skip-old-files", "sample.con", "out"}, {}),
      failure("extract: a file there before the run", {"extract", "-k", "sample.con", "kept"},
              {{"kept/d/a", "%s"}}),
      output("extract: the closing line of --keep-going",
             {"extract", "--keep-going", "damaged.con", "going"},
             {{"0", "%zu"}, {"1", "%zu"}, {"going", "%s"}}, 1),
      jsonLine("extract: an entry in JSON", {"extract", "--json", "sample.con", "json1"}),
      jsonLine("extract: the run in JSON", {"extract", "--json", "sample.con", "json2"}, 2),
      jsonLine("extract: an entry that failed, in JSON",
               {"extract", "--json", "damaged.con", "json3"}),
      jsonLine("extract: a package not read, in JSON", {"extract", "--json", "missing.con", "x"}),
      jsonLine("extract: a member that names nothing, in JSON",
               {"extract", "--json", "sample.con", "json4", "nope"}),
  };
  const std::vector<Provocation> verified = verifyLines();
  all.insert(all.end(), verified.begin(), verified.end());
  const std::vector<Provocation> facts = infoLines();
  all.insert(all.end(), facts.begin(), facts.end());
  // A pipe is held in memory whole, so 1.5 GiB through one exhausts an address space of 1 GiB.
  Provocation exhausted = failure("memory exhausted", {"list", "/dev/stdin"}, {});
  exhausted.needsSmallAddressSpace = true;
  exhausted.fedBy = "head -c 1610612736 /dev/zero | cat huge.con -";
  all.push_back(exhausted);
  // Nothing can be read back from a full device, so the line looked for is the one on standard
  // error. On Windows runProcess throws for this kind of output.
  Provocation outputLost = failure("standard output full", {"list", "sample.con"}, {});
  outputLost.standardOutput = testing::StandardOutput::Full;
  all.push_back(outputLost);
  // Copied after the pipe and the small address space were set, so both carry over and just the
  // label and the arguments differ.
  Provocation extractExhausted = exhausted;
  extractExhausted.what = "extract: memory exhausted";
  extractExhausted.args = {"extract", "/dev/stdin", "out"};
  all.push_back(extractExhausted);
  Provocation extractOutputLost =
      failure("extract: standard output full", {"extract", "-O", "sample.con"}, {});
  extractOutputLost.standardOutput = testing::StandardOutput::Full;
  all.push_back(extractOutputLost);
  return all;
}

// A time that the system refuses cannot be had from a run of the program, so this line comes from
// a run in-process with the refusal injected: the first time set, the file's.
ConsoleLine refusedTimeLine(const fs::path& folder) {
  // The refusal holds as long as this object lives, so it has to be made before the run and
  // outlast it. It works within this process, which is why runZelkWith is used here and not
  // runProcess.
  const platform::InjectedFaults faults(
      {{.calls = {platform::IoCall::SetTime}, .fault = platform::accessDenied()}});
  const fs::path out = folder / "out";
  const testing::ZelkResult run =
      testing::runZelkWith({"extract", "--times", (folder / "sample.con").string(), out.string()});
  // refusedTimeRecord extracts into the same folder, and files left here would be in its way.
  fs::remove_all(out);
  const std::string prefix = "can't set time: ";
  const std::string path = (out / "d" / "a").string();
  // Compares all of standard error, so a second line, say for the folder `d`, would fail as well
  // as a missing one.
  EXPECT_EQ(run.err, prefix + path + "\n");
  // Makes sure that the refusal was really met during the run, and not that the program skipped
  // setting times.
  EXPECT_GT(faults.applied(), 0u);
  // The form is put together by hand, as the path lies in a temporary folder with a new name each
  // time. The status is the run's own, so the exit status documented for this line is compared
  // with a real one.
  return {prefix + "%s", Stream::Err, run.status};
}

// The same refusal with --json: the file's record carries the line.
ConsoleLine refusedTimeRecord(const fs::path& folder) {
  const platform::InjectedFaults faults(
      {{.calls = {platform::IoCall::SetTime}, .fault = platform::accessDenied()}});
  const fs::path out = folder / "out";
  const testing::ZelkResult run = testing::runZelkWith(
      {"extract", "--json", "--times", (folder / "sample.con").string(), out.string()});
  fs::remove_all(out);
  const std::vector<std::string> records = splitLines(run.out);
  // One record for the folder d, one for d/a and one for the run. The refusal belongs to the file,
  // so the record wanted is records[1].
  EXPECT_EQ(records.size(), 3u);
  EXPECT_GT(faults.applied(), 0u);
  // A failed EXPECT doesn't leave the function, so the size is tested again before indexing. If
  // there is nothing to reduce, an empty line is returned and the test has failed already.
  const std::optional<std::string> reduced =
      records.size() > 1 ? testing::reduceJsonLine(records[1]) : std::nullopt;
  EXPECT_TRUE(reduced.has_value());
  return {reduced.value_or(""), Stream::Out, run.status};
}

const std::vector<ConsoleLine>& printedLines() {
  // The whole set of runs is made once, by the first test that asks, and the other tests share the
  // result. Failures of the checks inside are therefore reported under that first test. The
  // temporary folder is gone once the lambda returns; the lines are plain text and don't need it.
  static const std::vector<ConsoleLine> lines = [] {
    const testing::TempDir dir;
    writePackages(dir.path());
    std::vector<ConsoleLine> printed =
        testing::printedLines(testing::zelkPath(), dir.path(), provocations());
    printed.push_back(refusedTimeLine(dir.path()));
    printed.push_back(refusedTimeRecord(dir.path()));
    return printed;
  }();
  return lines;
}

std::vector<ConsoleLine> readmeLines() {
  // The heading picks out the README's section with the tables, so a change of its wording there
  // has to be made here too.
  return testing::readmeLines(testing::readFile(ZELK_README_PATH),
                              "### Console lines and exit status of zelk");
}

std::vector<ConsoleLine> manualPageLines() {
  return testing::manualPageLines(testing::readFile(ZELK_COMMAND_MANUAL_PAGE_PATH));
}

// The lines of a --help, as zelk prints them.
std::vector<std::string> helpLines(const std::vector<std::string>& args) {
  // Takes the help from a real run, on standard output and with status 0, so the documents are
  // held against what a user would see and not against a copy of the text.
  const testing::ProcessResult help = testing::runProcess(testing::zelkPath(), args);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.ends_with('\n'));
  return splitLines(help.out);
}

// Both help tests walk this list. A new command needs its line here, or its help could be missing
// from the manual page and the README without a test failing.
const std::vector<std::vector<std::string>> kHelps = {{"--help"},
                                                      {"list", "--help"},
                                                      {"info", "--help"},
                                                      {"extract", "--help"},
                                                      {"verify", "--help"}};

TEST(ZelkManualPage, ShowsEachHelpAsPrinted) {
  const std::vector<std::string> page =
      splitLines(testing::readFile(ZELK_COMMAND_MANUAL_PAGE_PATH));
  for (const std::vector<std::string>& args : kHelps) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The lambda is applied to the lines of the page, turning roff source into the text it stands
    // for, so that they can equal the lines of the help. They have to follow each other without a
    // gap; single lines found here and there don't count.
    EXPECT_TRUE(testing::holdsInARow(page, helpLines(args), [](const std::string& line) {
      return testing::roffText(line);
    })) << "the manual page lacks the lines of this help, in a row";
  }
}

// In the README each help is an indented block, as a person sees it after typing the command.
TEST(ZelkReadme, ShowsEachHelpAsPrinted) {
  const std::vector<std::string> readme = splitLines(testing::readFile(ZELK_README_PATH));
  for (const std::vector<std::string>& args : kHelps) {
    // The arguments {"list", "--help"} give "$ zelk list --help", the line that has to stand right
    // above that help in the README.
    std::string typed = "$ zelk";
    for (const std::string& arg : args) typed += " " + arg;
    SCOPED_TRACE(typed);
    std::vector<std::string> block = {typed};
    const std::vector<std::string> help = helpLines(args);
    block.insert(block.end(), help.begin(), help.end());
    EXPECT_TRUE(testing::holdsInARow(readme, block, [](const std::string& line) {
      // Takes off the four spaces that make a block in Markdown. A line without them counts as
      // empty, so an empty line of the help matches an empty line of the README that has no spaces
      // in it.
      return line.starts_with("    ") ? line.substr(4) : std::string();
    })) << "the README lacks the command and the lines of its help, in a row";
  }
}

// Together with the next test this holds the page and the program to the same set of lines. A new
// message needs a provocation above and an entry in both documents.
TEST(ZelkManualPage, DocumentsEveryLineZelkPrints) {
  testing::expectDocumented(manualPageLines(), printedLines(), "zelk's manual page");
}

// The other direction: a documented line that no provocation brings out fails here, be it out of
// date, misspelt, or lacking its provocation.
TEST(ZelkManualPage, DocumentsOnlyLinesZelkPrints) {
  testing::expectPrinted(manualPageLines(), printedLines(), "zelk's manual page");
}

// The README is held to the same printed lines as the manual page, so the two can't drift apart
// from each other either.
TEST(ZelkReadme, TablesEveryLineZelkPrints) {
  testing::expectDocumented(readmeLines(), printedLines(), "the README");
}

// Catches rows left in the README's tables after a message was reworded or dropped from the
// program.
TEST(ZelkReadme, TablesOnlyLinesZelkPrints) {
  testing::expectPrinted(readmeLines(), printedLines(), "the README");
}

}  // namespace
}  // namespace zelk
