// `zelk verify` over packages the builder made, good and damaged: its lines and exit status for
// one package and several, with -r, -q and --json, for packages that cannot be read, and its
// usage errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/metadata_writer.h"
#include "builder/package_builder.h"
#include "tests/support/test_support.h"
#include "tool/zelk_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using testing::runZelkWith;

constexpr std::string_view kTry = "Try 'zelk --help'.\n";
// Has to match the wording in zelk_verify_text.cc letter for letter, since whole lines of output
// are compared.
constexpr std::string_view kNotChecked =
    "signature not checked: LIVE and PIRS packages are signed with a key no package holds";

// d/, d/a (blocks 1 and 2) and b (blocks 3 to 5): the file table is data block 0.
builder::PackagePlan twoFiles(builder::PackagePlan plan) {
  // At 4096 bytes a block, 5000 bytes take 2 blocks and 9000 take 3. With the table in block 0,
  // "a" starts at 1 and "b" at 1 + 2 = 3, which leaves no gap and makes 6 blocks in all. The tests
  // below name blocks by this layout, so a changed size here changes their expected lines.
  plan.entries = {directory("d"), file("a", builder::patternBytes(5000, 1), 0),
                  file("b", builder::patternBytes(9000, 2))};
  plan.entries[1].firstDataBlock = 1;
  plan.entries[2].firstDataBlock = 3;
  return plan;
}

// The one plan here that asks for a signature, so its good packages end in "console signature
// good" where the LIVE and PIRS ones say that it was not checked.
builder::PackagePlan signedCon() {
  builder::PackagePlan plan = twoFiles(builder::conPackage());
  plan.sign = true;
  return plan;
}

// The package of `plan` with one byte of data block `block` changed.
builder::Bytes withBlockDamaged(const builder::PackagePlan& plan, std::uint32_t block) {
  builder::Bytes bytes = builder::buildPackage(plan);
  // The flip comes after the build, so the hash stored for the block is still that of the old
  // bytes. XOR changes the byte whatever the pattern put there, and at() throws if the offset lies
  // outside the package.
  bytes.at(builder::PackageBuilder(plan.header).dataBlockOffset(block) + 100) ^= 0x01;
  return bytes;
}

// googletest makes a new fixture for each test, so every test has a folder of its own and file
// names can repeat between tests.
class ZelkVerify : public ::testing::Test {
 protected:
  // `name` may hold folders, each '/' the system's separator in the path yielded.
  std::string write(const fs::path& name, const builder::Bytes& bytes) const {
    // Makes the folders a name such as "top/sub/b.live" needs before the file is written.
    fs::create_directories((dir_.path() / name).parent_path());
    testing::writeBytes(dir_.path() / name, bytes);
    return (dir_.path() / name).make_preferred().string();
  }

  std::string write(const fs::path& name, const builder::PackagePlan& plan) const {
    return write(name, builder::buildPackage(plan));
  }

  testing::TempDir dir_;
};

// Six data blocks below the allocated count: the table's and the files'.
TEST_F(ZelkVerify, GoodPackagesVerify) {
  const std::string con = write("good.con", signedCon());
  const std::string live = write("good.live", twoFiles(builder::livePackage()));
  const std::string pirs = write("good.pirs", twoFiles(builder::pirsPackage()));
  const testing::ZelkResult result = runZelkWith({"verify", con, live, pirs});
  EXPECT_EQ(result.out, con + ": verified (2 files, 6 blocks; console signature good)\n" + live +
                            ": verified (2 files, 6 blocks; " + std::string(kNotChecked) + ")\n" +
                            pirs + ": verified (2 files, 6 blocks; " + std::string(kNotChecked) +
                            ")\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(ZelkVerify, EachKindOfDamageHasItsLines) {
  struct Case {
    std::string what;
    builder::Bytes bytes;
    std::vector<std::string> lines;  // after "<package>: "
  };
  builder::Bytes cut = builder::buildPackage(signedCon());
  // The package ends where data block 4 would begin. Block 3, the first of "b", can still be read,
  // so the chain fails at 4. Block 5 is gone as well but gets no line, because a file is reported
  // once, at the block where its chain broke.
  cut.resize(
      static_cast<std::size_t>(builder::PackageBuilder(signedCon().header).dataBlockOffset(4)));
  builder::Bytes relicensed = builder::buildPackage(signedCon());
  // Only the signature line is expected for this byte: the signature covers it and the header hash
  // does not.
  relicensed.at(0x22C) ^= 0x01;
  builder::Bytes renamed = builder::buildPackage(signedCon());
  // The opposite case: the header hash covers this byte, and the signature still holds.
  renamed.at(0x411) ^= 0x01;  // the display name
  // Each case damages one thing and expects one problem line and the package's last line, which
  // shows that a fault in one check does not spill over into another. Block 4 is the middle one of
  // "b", and block 0 is the file table.
  const std::vector<Case> cases = {
      {"a file's block",
       withBlockDamaged(signedCon(), 4),
       {"b: damaged at block 4", "not verified (1 of 2 files damaged)"}},
      {"the file table's block",
       withBlockDamaged(signedCon(), 0),
       {"file table: damaged at block 0", "not verified (file table damaged)"}},
      {"cut short", cut, {"b: unreadable at block 4", "not verified (1 of 2 files damaged)"}},
      {"the license area",
       relicensed,
       {"console signature does not match", "not verified (console signature does not match)"}},
      {"the metadata",
       renamed,
       {"header hash does not match", "not verified (header hash does not match)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one name, each writing over the package before it.
    const std::string path = write("damaged.con", c.bytes);
    std::string expected;
    for (const std::string& line : c.lines)
      expected.append(path).append(": ").append(line).append("\n");
    const testing::ZelkResult result = runZelkWith({"verify", path});
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 1);
  }
}

// An allocated count beyond three levels of tables is said once, and nothing else is checked.
TEST_F(ZelkVerify, BeyondTheTreesCoverIsSaidAlone) {
  builder::Bytes bytes = builder::buildPackage(signedCon());
  builder::MetadataPlan metadata;
  // One more than three levels of 170 entries reach: 170 * 170 * 170 = 4,913,000. Only the count
  // in the metadata changes; the package keeps its 6 data blocks.
  metadata.allocatedBlocks = 4'913'001;
  builder::writeMetadata(bytes, metadata);
  const std::string path = write("huge.con", bytes);
  const std::string what = "allocated block count beyond what the hash tree can cover";
  const testing::ZelkResult text = runZelkWith({"verify", path});
  // The text form gives the reason twice, as a problem line and in the last line, while the JSON
  // form below gives it once, as "error".
  EXPECT_EQ(text.out, path + ": " + what + "\n" + path + ": not verified (" + what + ")\n");
  EXPECT_EQ(text.status, 1);
  const testing::ZelkResult json = runZelkWith({"verify", "--json", path});
  EXPECT_EQ(testing::parsedLines(json.out),
            testing::expectedLines({R"({"package":")" + testing::jsonEscaped(path) +
                                    R"(","verified":false,"error":")" + what + R"("})"}));
  EXPECT_EQ(json.status, 1);
}

// Each package has its lines in turn; one that does not verify, or cannot be read, makes the
// status 1 and the others go on.
TEST_F(ZelkVerify, SeveralPackagesOneBad) {
  // The missing package stands before the LIVE one, so the LIVE line at the end shows that the
  // walk went on past it.
  const std::string good = write("good.con", signedCon());
  const std::string bad = write("bad.con", withBlockDamaged(signedCon(), 1));
  const std::string missing = (dir_ / "missing.con").string();
  const std::string live = write("good.live", twoFiles(builder::livePackage()));
  const testing::ZelkResult text = runZelkWith({"verify", good, bad, missing, live});
  EXPECT_EQ(text.out, good + ": verified (2 files, 6 blocks; console signature good)\n" + bad +
                          ": d/a: damaged at block 1\n" + bad +
                          ": not verified (1 of 2 files damaged)\n" + live +
                          ": verified (2 files, 6 blocks; " + std::string(kNotChecked) + ")\n");
  // In text form the missing package appears here and nowhere in the standard output.
  EXPECT_EQ(text.err, missing + ": can't open\n");
  EXPECT_EQ(text.status, 1);

  // With --json the missing package gets an object on standard output too, which makes three lines
  // for three operands.
  const testing::ZelkResult json = runZelkWith({"verify", "--json", good, bad, missing});
  const std::vector<testing::JsonValue> lines = testing::parsedLines(json.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].find("verified")->boolean, true);
  EXPECT_EQ(lines[0].find("signature")->string, "good");
  EXPECT_EQ(testing::jsonText(*lines[0].find("blocks_checked")), "6");
  EXPECT_EQ(lines[1].find("verified")->boolean, false);
  // The expected array is written inside an object, as the parser takes whole lines; its first
  // value is the array itself.
  EXPECT_EQ(*lines[1].find("files"),
            testing::expectedLines({R"({"files":[)"
                                    R"({"index":1,"path":"d/a","verdict":"damaged","block":1},)"
                                    R"({"index":2,"path":"b","verdict":"ok","block":null}]})"})
                .at(0)
                .values.at(0));
  EXPECT_EQ(lines[2], testing::expectedLines({R"({"package":")" + testing::jsonEscaped(missing) +
                                              R"(","error":"can't open"})"})
                          .at(0));
  EXPECT_EQ(json.status, 1);
}

// -r takes the packages beneath a folder, as list does; -q says nothing and lets the status tell.
TEST_F(ZelkVerify, RecursiveAndQuiet) {
  write("top/a.con", signedCon());
  // Block 5 is the last one of "b", so damage at the very end of a chain is found too.
  const std::string damaged =
      write("top/sub/b.live", withBlockDamaged(twoFiles(builder::livePackage()), 5));
  // This file has no line in the output below: the walk passes over what is not a package.
  testing::writeBytes(dir_ / "top" / "notes.txt", {'h', 'i', '\n'});
  const std::string top = (dir_ / "top").string();
  const char sep = fs::path::preferred_separator;
  // Built from the folder's path and a separator, the form in which the walk reports what it
  // found.
  const std::string a = top + sep + "a.con";
  const testing::ZelkResult walked = runZelkWith({"verify", "-r", top});
  EXPECT_EQ(walked.out, a + ": verified (2 files, 6 blocks; console signature good)\n" + damaged +
                            ": b: damaged at block 5\n" + damaged +
                            ": not verified (1 of 2 files damaged)\n");
  EXPECT_EQ(walked.status, 1);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // -q silences standard output only. The last case lacks -r, so the folder is refused, and that
  // message still reaches the error stream. "-qr" shows that short options can be joined.
  const std::vector<Case> quiet = {
      {{"verify", "-q", a}, 0, ""},
      {{"verify", "--quiet", a, damaged}, 1, ""},
      {{"verify", "-qr", top}, 1, ""},
      {{"verify", "-q", top}, 1, top + ": is a folder (use -r)\n"},
  };
  for (const Case& c : quiet) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testing::ZelkResult result = runZelkWith(c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
  }
}

// The built program: its status is what a script tests.
TEST_F(ZelkVerify, TheProgramsStatusTells) {
  const std::string good = write("good.con", signedCon());
  const std::string bad = write("bad.con", withBlockDamaged(signedCon(), 2));
  // Starts the executable itself, so the status compared is the one the system hands back.
  EXPECT_EQ(testing::runProcess(testing::zelkPath(), {"verify", "-q", good}).status, 0);
  const testing::ProcessResult both =
      testing::runProcess(testing::zelkPath(), {"verify", good, bad});
  EXPECT_EQ(both.status, 1);
  // The bad package is named last, so its closing line ends the output; the lines before it are
  // covered by the tests above.
  EXPECT_TRUE(both.out.ends_with(bad + ": not verified (1 of 2 files damaged)\n")) << both.out;
}

// No "x.con" is ever written. The exact error text shows that the command line is refused before a
// package is opened, or "can't open" would appear.
TEST(ZelkVerifyCommandLine, UsageErrorsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // after "zelk: "
  };
  // The order of the checks matters here: "--quiet --json" without a package is told of the clash,
  // not of the missing package. The last two cases show that options belong to one command: verify
  // does not know --thumbnails, and list does not know -q.
  const std::vector<Case> cases = {
      {{"verify"}, "verify needs a package"},
      {{"verify", "-q", "-r"}, "verify needs a package"},
      {{"verify", "--json", "-q", "x.con"}, "--json and -q cannot be used together"},
      {{"verify", "-q", "x.con", "--json"}, "--json and -q cannot be used together"},
      {{"verify", "--quiet", "--json"}, "--json and -q cannot be used together"},
      {{"verify", "-l", "x.con"}, "unknown option '-l'"},
      {{"verify", "--quiet=yes", "x.con"}, "option '--quiet' takes no value"},
      {{"verify", "--thumbnails", "out", "x.con"}, "unknown option '--thumbnails'"},
      {{"list", "-q", "x.con"}, "unknown option '-q'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testing::ZelkResult result = runZelkWith(c.args);
    // 2 sets a wrong command line apart from 1, the status for a package that failed.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zelk: " + c.line + "\n" + std::string(kTry));
  }
  // --help wins over both the missing package and the clash of -q with --json, and ends with
  // status 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"verify", "--help"}, {"verify", "-q", "--json", "--help"}}) {
    const testing::ZelkResult help = runZelkWith(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: zelk verify [--json] [-q] [-r] PACKAGE...\n"));
  }
}

}  // namespace
}  // namespace zelk
