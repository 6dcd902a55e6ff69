// `zelk list`: the lines of each form for packages of known entries, stamps and verdicts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"
#include "tool/zelk_test_support.h"

namespace zelk {
namespace {

using builder::directory;
using builder::EntryPlan;
using builder::file;
using builder::packedTime;
using testing::runZelkWith;

// The date is in the high half: 22 years after 1980, month 11 and day 15 give 0x2D6F. The time is
// in the low half, where minute 1 gives 0x0020.
const std::uint32_t kPackagingDefault = packedTime(2002, 11, 15, 0, 1, 0);  // 0x2D6F0020

// Works on its own copy of the entry, so calls can be nested inside a list of entries.
EntryPlan stamped(EntryPlan entry, std::uint32_t updated, std::uint32_t accessed) {
  entry.updated = updated;
  entry.accessed = accessed;
  return entry;
}

// A folder, a file in it over two blocks, and a file whose stamps name no moment.
builder::PackagePlan listedPackage() {
  builder::PackagePlan plan = builder::conPackage();
  // An entry's place in this list is its index, and the 0 given to slot1.sav names the folder at
  // index 0 as its parent. Its 5000 bytes need two blocks of 4096, so it takes blocks 1 and 2 and
  // readme.txt starts at 3. The stamp 0x00030002 has month 0, and the other stamp of readme.txt
  // has hour 25.
  plan.entries = {
      stamped(directory("saves"), kPackagingDefault, kPackagingDefault),
      stamped(file("slot1.sav", builder::patternBytes(5000, 1), 0),
              packedTime(2025, 8, 30, 23, 59, 58), packedTime(2025, 9, 1)),
      stamped(file("readme.txt", "hello\n"), 0x00030002, packedTime(2020, 1, 1, 25)),
  };
  return plan;
}

// Writes packages into a temporary folder and returns the path to pass to `zelk`. There are two
// forms of `write`: one for a plan, one for bytes that a test has altered after building them.
class ZelkList : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const builder::PackagePlan& plan) const {
    testing::writePackage(dir_ / name, plan);
    return (dir_ / name).string();
  }
  std::string write(const std::string& name, const builder::Bytes& bytes) const {
    testing::writeBytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }

  testing::TempDir dir_;
};

TEST_F(ZelkList, EachFormOfLine) {
  const std::string package = write("p.con", listedPackage());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // A single package without recursion has no heading line. In the long form the size fills ten
  // columns, and a stamp without a moment is padded to the 19 columns of a date and time, so the
  // verdicts stay in line.
  const std::vector<Case> cases = {
      {{"list", package}, "saves/\nsaves/slot1.sav\nreadme.txt\n"},
      {{"list", "-l", package},
       "d          0 2002-11-15 00:01:00 ok saves/\n"
       "-       5000 2025-08-30 23:59:58 ok saves/slot1.sav\n"
       "-          6 -                   ok readme.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testing::ZelkResult result = runZelkWith(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// Passes -l as well, to show that it changes nothing beside --json. This is also where the access
// stamp is seen, since the text forms don't print it.
TEST_F(ZelkList, JsonLineOfEachEntry) {
  const std::string package = write("p.con", listedPackage());
  const testing::ZelkResult result = runZelkWith({"list", "--json", "-l", package});
  EXPECT_EQ(result.status, 0);
  // The path is escaped before it goes into the expected JSON, because a path may hold characters
  // such as a backslash.
  const std::string head = R"({"package":")" + testing::jsonEscaped(package) + R"(",)";
  EXPECT_EQ(testing::parsedLines(result.out),
            testing::expectedLines({
                head + R"("index":0,"path":"saves/","kind":"folder","size":0,)"
                       R"("updated":"2002-11-15T00:01:00Z","accessed":"2002-11-15T00:01:00Z",)"
                       R"("blocks":0,"start_block":0,"contiguous":true,"verdict":"ok"})",
                head + R"("index":1,"path":"saves/slot1.sav","kind":"file","size":5000,)"
                       R"("updated":"2025-08-30T23:59:58Z","accessed":"2025-09-01T00:00:00Z",)"
                       R"("blocks":2,"start_block":1,"contiguous":true,"verdict":"ok"})",
                head + R"("index":2,"path":"readme.txt","kind":"file","size":6,)"
                       R"("updated":null,"accessed":null,)"
                       R"("blocks":1,"start_block":3,"contiguous":true,"verdict":"ok"})",
            }));
}

// The update time in -l and both stamps in JSON: a moment, or nothing where the value names
// none.
TEST_F(ZelkList, StampsAsTextOrNone) {
  struct Case {
    std::uint32_t packed;
    std::string text;  // as -l shows it
    std::string json;
  };
  const std::string none = "-                  ";
  // The first two are the ends of the range: the year has seven bits counted from 1980, so it
  // stops at 2107. Seconds are stored halved, which is why the valid cases use even ones. The
  // wrong values below still fit their bit fields, for example second 62 as 31 in five bits, so
  // the decoder has to check them and can't rely on the width.
  const std::vector<Case> cases = {
      {packedTime(1980, 1, 1), "1980-01-01 00:00:00", R"("1980-01-01T00:00:00Z")"},
      {packedTime(2107, 12, 31, 23, 59, 58), "2107-12-31 23:59:58", R"("2107-12-31T23:59:58Z")"},
      {packedTime(2000, 2, 29, 12, 30, 2), "2000-02-29 12:30:02", R"("2000-02-29T12:30:02Z")"},
      {0x00030002, none, "null"},                        // month 0, as real profiles hold
      {packedTime(2020, 13, 1), none, "null"},           // month 13
      {packedTime(2001, 2, 29), none, "null"},           // no such day that year
      {packedTime(2020, 4, 31), none, "null"},           // nor that month
      {packedTime(2020, 1, 0), none, "null"},            // day 0
      {packedTime(2020, 1, 1, 25), none, "null"},        // hour 25
      {packedTime(2020, 1, 1, 1, 60), none, "null"},     // minute 60
      {packedTime(2020, 1, 1, 1, 1, 62), none, "null"},  // second 62
      {0, none, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.packed);
    builder::PackagePlan plan = builder::conPackage();
    // The same value goes into both stamps, so one expected text serves for "updated" and
    // "accessed".
    plan.entries = {stamped(file("f", "x"), c.packed, c.packed)};
    const std::string package = write("t.con", plan);
    EXPECT_EQ(runZelkWith({"list", "-l", package}).out, "-          1 " + c.text + " ok f\n");
    const std::vector<testing::JsonValue> lines =
        testing::parsedLines(runZelkWith({"list", "--json", package}).out);
    // ASSERT and not EXPECT: the lines below index the result and follow its pointers, which would
    // be undefined if the line or its keys were absent.
    ASSERT_EQ(lines.size(), 1u);
    const auto* const updated = lines[0].find("updated");
    const auto* const accessed = lines[0].find("accessed");
    ASSERT_TRUE(updated != nullptr && accessed != nullptr);
    EXPECT_EQ(testing::jsonText(*updated), c.json);
    EXPECT_EQ(testing::jsonText(*accessed), c.json);
  }
}

// A two-block linked chain whose second block names the first again, its count beyond the two.
builder::Bytes loopingPackage() {
  builder::PackagePlan plan = builder::conPackage();
  // Exactly two blocks of data, in the root folder (parent -1), with a linked layout so that the
  // reader has to follow the chain from block to block.
  EntryPlan looping = file("loop.bin", std::string(std::size_t{2} * builder::kBlock, 'l'), -1,
                           builder::ChainLayout::Linked);
  looping.firstDataBlock = 10;
  // Seven blocks are asked for where the chain has two, so following it has to come back to block
  // 10.
  looping.blockCount = 7;
  EntryPlan damaged = file("damaged.bin", "x");
  // Sixteen below the end of the 24-bit range and far past the last block of this small package,
  // so the file's data can't be found.
  damaged.startBlock = 0xFFFFF0;
  // The order fixes the indexes that the parents refer to: 0 is "ok" and 2 is "..". Inserting an
  // entry before these means changing the parents and both lists of expected results.
  plan.entries = {
      directory("ok"),       file("a", "x", 0), directory(".."), file("beneath", "x", 2),
      file("b\xFF", "x", 0), damaged,           looping};
  builder::Bytes bytes = builder::buildPackage(plan);
  // Block 11 is the second block of the chain that starts at 10. This has to follow the build, as
  // it changes the finished bytes.
  const std::uint64_t entry = builder::PackageBuilder(plan.header).hashEntryOffset(11);
  // In an STFS hash entry 20 bytes of hash and a status byte come first, then the next block as
  // three bytes, highest first. 0, 0, 10 sends the chain back to its first block.
  bytes[entry + 21] = 0;
  bytes[entry + 22] = 0;
  bytes[entry + 23] = 10;
  return bytes;
}

// "beneath" has a harmless name of its own but is unsafe because its path runs through "..", while
// the file with the bad byte doesn't affect its folder "ok". The looping file still shows its
// recorded size, 8192.
TEST_F(ZelkList, EveryVerdict) {
  const std::string package = write("v.con", loopingPackage());
  const testing::ZelkResult result = runZelkWith({"list", "-l", package});
  EXPECT_EQ(result.out,
            "d          0 -                   ok ok/\n"
            "-          1 -                   ok ok/a\n"
            "d          0 -                   unsafe-name ../\n"
            "-          1 -                   unsafe-name ../beneath\n"
            "-          1 -                   ill-formed-name ok/b\xFF\n"
            "-          1 -                   damaged damaged.bin\n"
            "-       8192 -                   looping loop.bin\n");
  EXPECT_EQ(result.status, 0) << "every package was read, whatever its entries' verdicts";
  const std::vector<testing::JsonValue> lines =
      testing::parsedLines(runZelkWith({"list", "--json", package}).out);
  const std::vector<std::string> verdicts = {
      "ok", "ok", "unsafe-name", "unsafe-name", "ill-formed-name", "damaged", "looping"};
  // Has to stop the test on a mismatch, since the loop indexes both lists by the same number.
  ASSERT_EQ(lines.size(), verdicts.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_NE(lines[i].find("verdict"), nullptr);
    EXPECT_EQ(lines[i].find("verdict")->string, verdicts[i]) << i;
  }
  // The path that is not UTF-8 is given with U+FFFD, its bytes in hex beside it.
  EXPECT_EQ(lines[4].find("path")->string, "ok/b\xEF\xBF\xBD");
  ASSERT_NE(lines[4].find("path_hex"), nullptr);
  // The hex is of the whole path, "ok/b" and the byte FF, not of the name alone.
  EXPECT_EQ(lines[4].find("path_hex")->string, "6f6b2f62ff");
  // An unsafe path that is valid UTF-8 gets no hex: the key depends on the encoding, not on the
  // verdict.
  EXPECT_EQ(lines[3].find("path_hex"), nullptr);
}

// On a terminal a name that would act is escaped; to a pipe, and in JSON, it is as stored.
TEST_F(ZelkList, NamesAreEscapedOnATerminalOnly) {
  builder::PackagePlan plan = builder::conPackage();
  // The first name starts with the escape sequence that clears a terminal. The second holds
  // U+202E, which reverses the direction of the text after it, so escaping has to cover more than
  // single control bytes.
  plan.entries = {directory("\x1B[2Jd"), file("invoice\xE2\x80\xAEtxt.exe", "x", 0)};
  const std::string package = write("e.con", plan);
  // The first value is the one that governs standard output, as the escaped result below shows.
  const ZelkOptions terminal{TextShown::ControlBytesEscaped, TextShown::AsStored};
  EXPECT_EQ(runZelkWith({"list", package}, terminal).out,
            "\\x1B[2Jd/\n\\x1B[2Jd/invoice\\xE2\\x80\\xAEtxt.exe\n");
  EXPECT_EQ(runZelkWith({"list", package}).out, "\x1B[2Jd/\n\x1B[2Jd/invoice\xE2\x80\xAEtxt.exe\n");
  // Run with the same terminal options, so it shows that JSON ignores them.
  const std::vector<testing::JsonValue> lines =
      testing::parsedLines(runZelkWith({"list", "--json", package}, terminal).out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].find("path")->string, "\x1B[2Jd/invoice\xE2\x80\xAEtxt.exe");
}

// A table that loops lists every slot it repeats, each with its own index.
TEST_F(ZelkList, RepeatedSlotsAreListedEachWithItsIndex) {
  builder::PackagePlan plan = builder::conPackage();
  EntryPlan first = file("same", "");
  // An empty file has no data, so start block and block count are both set to 0.
  first.startBlock = 0;
  first.blockCount = 0;
  EntryPlan again = first;
  // An equal entry, placed far from the first. The second line must report 70, the slot in the
  // table, and not 1, its place in the output. The equal names must not make one of them drop out
  // either.
  again.slot = 70;
  plan.entries = {first, again};
  const std::string package = write("r.con", plan);
  const std::vector<testing::JsonValue> lines =
      testing::parsedLines(runZelkWith({"list", "--json", package}).out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(testing::jsonText(*lines[0].find("index")), "0");
  EXPECT_EQ(testing::jsonText(*lines[1].find("index")), "70");
  EXPECT_EQ(lines[1].find("path")->string, "same");
}

}  // namespace
}  // namespace zelk
