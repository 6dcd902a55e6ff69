// `zelk extract`: members, patterns, --exclude, -O and --strip-components over one package made
// by the builder, each case run with the parallel walk and with the one-by-one walk, which must
// agree; then the command line's own errors, and the run without options being zelk_extract's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/extract_walk.h"
#include "extract/planned_package_test.h"
#include "tests/support/test_support.h"
#include "tool/run.h"
#include "tool/zelk_help.h"
#include "tool/zelk_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using Tree = std::map<std::string, std::string>;

// Counts the whole table, entries 0 to 16, whichever members a case chooses.
constexpr std::string_view kTitle = "Title 4D5307E6, 17 entries\n";
constexpr std::string_view kTry = "Try 'zelk --help'.\n";
constexpr std::string_view kUnsafe = "unsafe entry name in package: bad..dir\n";
// The length is given because the literal ends in a NUL, where the constructor from a C string
// would stop: 4 letters, CR, LF, 3 letters, 0x1A and NUL make 11. CR LF and 0x1A are bytes that a
// text-mode stream on Windows treats specially, so this file shows that contents pass through
// unchanged.
const std::string kShot1 = std::string("shot\r\none\x1A\0", 11);

// Folders and files for every kind of member; after them a folder whose name is unsafe, which
// ends a walk of the whole package, and a file whose blocks lie outside it.
builder::PackagePlan choicePackage() {
  // The number after the contents or the folder name is the index of the parent in this list:
  // album (7) lies in music, song.ogg (8) in album. readme.txt stands before the slot files and
  // those before the shots, which fixes the order of contents under -O. [1].txt and 1.txt lie side
  // by side so that a pattern and its escaped form each have a file to find.
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {
      directory("saves"),                    // 0
      directory("screenshots", 0),           // 1
      file("readme.txt", "read me\n"),       // 2
      file("slot1.sav", "slot one", 0),      // 3
      file("slot2.sav", "slot two", 0),      // 4
      file("shot1.bin", kShot1, 1),          // 5
      file("shot2.bin", "shot two", 1),      // 6
      directory("music"),                    // 7
      directory("album", 7),                 // 8
      file("song.ogg", "song", 8),           // 9
      file("[1].txt", "bracketed", 7),       // 10
      file("1.txt", "one", 7),               // 11
      file("slot1.sav", "music's slot", 7),  // 12
      directory("empty", 7),                 // 13
      directory("bad..dir"),                 // 14
      file("inner.txt", "inner", 14),        // 15
      testing::damagedFile("broken.bin"),    // 16
  };
  return plan;
}

// Built from kShot1, so it has to stay below that constant: within one source file such objects
// are initialised in order of definition.
const Tree kSaves = {{"saves", "<dir>"},
                     {"saves/screenshots", "<dir>"},
                     {"saves/slot1.sav", "slot one"},
                     {"saves/slot2.sav", "slot two"},
                     {"saves/screenshots/shot1.bin", kShot1},
                     {"saves/screenshots/shot2.bin", "shot two"}};

// Its slot1.sav has the name of one in saves but other contents, so a case that strips the first
// component can tell which of the two was written last.
const Tree kMusic = {{"music", "<dir>"},
                     {"music/album", "<dir>"},
                     {"music/album/song.ogg", "song"},
                     {"music/[1].txt", "bracketed"},
                     {"music/1.txt", "one"},
                     {"music/slot1.sav", "music's slot"},
                     {"music/empty", "<dir>"}};

// map::insert keeps the value already there, so for a path in two trees the first tree would win.
// The trees joined in this file have no path in common.
Tree joined(const std::vector<Tree>& trees) {
  Tree all;
  for (const Tree& tree : trees) all.insert(tree.begin(), tree.end());
  return all;
}

// Rows fill the fields by position: one that needs `out` has to spell out err, status and closing
// before it. For a plain success into a folder the first four are enough.
struct Case {
  std::string what;
  std::vector<std::string> options;  // before the package
  std::vector<std::string> members;
  Tree tree;             // beneath the folder; with -O, standard output is `out` instead
  std::string err = {};  // all of standard error
  int status = 0;
  // False in rows where a failure ends the run. A member that names nothing gives status 1 too but
  // leaves the line in place. With -O the field isn't looked at.
  bool closing = true;   // the closing line follows the title line
  std::string out = {};  // with -O
};

// Decides both the shape of the command line in runCase and which checks apply to the result. It
// knows two exact spellings, so a row that asks for standard output in another way needs an
// addition here.
bool toStandardOutput(const Case& c) {
  return std::any_of(c.options.begin(), c.options.end(), [](const std::string& option) {
    return option == "-O" || option == "--to-stdout";
  });
}

// Contents come in table order, not in the order members are typed. Stripping one component from
// saves/slot1.sav (entry 3) and music/slot1.sav (entry 12) gives slot1.sav twice: into a folder
// the later contents stay, while under -O both go out. A path with no component left, such as
// saves itself, yields nothing. The member "nothing" typed twice has one line, and "./nothing" has
// its own, since it is spelled differently.
std::vector<Case> extractCases() {
  const Tree readme = {{"readme.txt", "read me\n"}};
  // A walk of the whole package ends at bad..dir, entry 14, so this is the tree of the 14 entries
  // before it: 1 for readme.txt, 6 for saves and 7 for music. broken.bin comes later, which is why
  // the rows with this tree expect the unsafe name alone on standard error.
  const Tree whole = joined({readme, kSaves, kMusic});
  return {
      {"no option, no member", {}, {}, whole, std::string(kUnsafe), 1, false},
      {"one member", {}, {"readme.txt"}, readme},
      {"a folder member",
       {},
       {"saves/screenshots"},
       {{"saves", "<dir>"},
        {"saves/screenshots", "<dir>"},
        {"saves/screenshots/shot1.bin", kShot1},
        {"saves/screenshots/shot2.bin", "shot two"}}},
      {"an empty folder", {}, {"music/empty"}, {{"music", "<dir>"}, {"music/empty", "<dir>"}}},
      {"* within a component",
       {},
       {"saves/*.sav"},
       {{"saves", "<dir>"}, {"saves/slot1.sav", "slot one"}, {"saves/slot2.sav", "slot two"}}},
      {"* does not cross a '/'", {}, {"*.sav"}, {}, "*.sav: not in the package\n", 1},
      {"** across components",
       {},
       {"**/shot2.bin"},
       {{"saves", "<dir>"},
        {"saves/screenshots", "<dir>"},
        {"saves/screenshots/shot2.bin", "shot two"}}},
      {"[...] is one character of a set",
       {},
       {"music/[1].txt"},
       {{"music", "<dir>"}, {"music/1.txt", "one"}}},
      {"\\ takes a character as itself",
       {},
       {"music/\\[1].txt"},
       {{"music", "<dir>"}, {"music/[1].txt", "bracketed"}}},
      {"./ and // in a member",
       {},
       {".//music//album/"},
       {{"music", "<dir>"}, {"music/album", "<dir>"}, {"music/album/song.ogg", "song"}}},
      {"--exclude without /, each component",
       {"--exclude", "*.bin"},
       {"saves"},
       {{"saves", "<dir>"},
        {"saves/screenshots", "<dir>"},
        {"saves/slot1.sav", "slot one"},
        {"saves/slot2.sav", "slot two"}}},
      {"--exclude without / takes what is beneath",
       {"--exclude=screenshots"},
       {"saves"},
       {{"saves", "<dir>"}, {"saves/slot1.sav", "slot one"}, {"saves/slot2.sav", "slot two"}}},
      {"--exclude with /, the whole path",
       {"--exclude", "saves/slot1.sav", "--exclude", "*/album"},
       {"saves/slot1.sav", "music/album"},
       {}},
      {"--exclude wins over members",
       {"--exclude", "music"},
       {"music/album", "readme.txt"},
       readme},
      {"a member that matches nothing",
       {},
       {"nothing", "readme.txt", "nothing", "./nothing"},
       readme,
       "nothing: not in the package\n./nothing: not in the package\n",
       1},
      {"a member that matches nothing after a failure",
       {},
       {"bad..dir", "nothing"},
       {},
       std::string(kUnsafe) + "nothing: not in the package\n",
       1,
       false},
      {"chosen entries only are read", {}, {"music", "readme.txt"}, joined({readme, kMusic})},
      {"--strip-components 0",
       {"--strip-components", "0"},
       {},
       whole,
       std::string(kUnsafe),
       1,
       false},
      {"--strip-components 1, paths that meet",
       {"--strip-components", "1"},
       {"saves", "music"},
       {{"screenshots", "<dir>"},
        {"screenshots/shot1.bin", kShot1},
        {"screenshots/shot2.bin", "shot two"},
        {"slot1.sav", "music's slot"},
        {"slot2.sav", "slot two"},
        {"album", "<dir>"},
        {"album/song.ogg", "song"},
        {"[1].txt", "bracketed"},
        {"1.txt", "one"},
        {"empty", "<dir>"}}},
      {"--strip-components 2",
       {"--strip-components=2"},
       {"saves"},
       {{"shot1.bin", kShot1}, {"shot2.bin", "shot two"}}},
      {"--strip-components more than the depth",
       {"--strip-components", "3"},
       {"saves", "music"},
       {}},
      {"--strip-components beyond any path",
       {"--strip-components", "99999999999999999999999"},
       {},
       {}},
      {"an unsafe stripped ancestor",
       {"--strip-components", "1"},
       {"bad..dir/inner.txt"},
       {},
       std::string(kUnsafe),
       1,
       false},
      {"a damaged file",
       {},
       {"readme.txt", "broken.bin"},
       readme,
       "damaged package: broken.bin\n",
       1,
       false},
      {"-O of one file", {"-O"}, {"readme.txt"}, {}, "", 0, true, "read me\n"},
      {"-O of several files, in table order",
       {"-O"},
       {"saves/screenshots", "readme.txt", "saves"},
       {},
       "",
       0,
       true,
       "read me\nslot oneslot two" + kShot1 + "shot two"},
      {"-O of a folder that holds none", {"--to-stdout"}, {"music/empty"}, {}, "", 0, true, ""},
      {"-O with --exclude and --strip-components",
       {"-O", "--exclude", "shot1.bin", "--strip-components", "2"},
       {"saves"},
       {},
       "",
       0,
       true,
       "shot two"},
      {"-O of a file that meets another",
       {"-O", "--strip-components", "1"},
       {"*/slot1.sav"},
       {},
       "",
       0,
       true,
       "slot onemusic's slot"},
      {"-O, then a damaged file",
       {"-O"},
       {"broken.bin", "readme.txt"},
       {},
       "damaged package: broken.bin\n",
       1,
       true,
       "read me\n"},
      {"-O, then an unsafe name",
       {"-O"},
       {"bad..dir", "music/1.txt"},
       {},
       std::string(kUnsafe),
       1,
       true,
       "one"},
      {"-O and a member that matches nothing",
       {"-O"},
       {"nothing", "readme.txt"},
       {},
       "nothing: not in the package\n",
       1,
       true,
       "read me\n"},
  };
}

// Each test gets a fresh temporary directory with the package of 17 entries in it; tests that need
// other packages write them beside it.
class ZelkExtract : public ::testing::Test {
 protected:
  // package_ is initialised from dir_, which works because dir_ is declared first. Swapping the
  // two declarations would use the directory before it is constructed.
  ZelkExtract() : package_((dir_ / "p.con").string()) {
    testing::writePackage(package_, choicePackage());
  }

  // The case's command line into a fresh folder, with the given walk.
  testing::ZelkResult runCase(const Case& c, const std::string& folder,
                              const ExtractSettings& settings) const {
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(package_);
    // With -O an operand after the package is a member, so passing the folder would add a member
    // that names nothing and turn the status to 1.
    if (!toStandardOutput(c)) args.push_back(folder);
    // Ends the options, so a member is taken as it stands whatever it begins with. It is passed
    // with an empty member list too, which must still mean the whole package.
    args.push_back("--");
    args.insert(args.end(), c.members.begin(), c.members.end());
    ZelkOptions options;
    options.extract = settings;
    return testing::runZelkWith(args, options);
  }

  testing::TempDir dir_;
  std::string package_;
};

TEST_F(ZelkExtract, EachCaseByBothWalks) {
  int runs = 0;
  for (const Case& c : extractCases()) {
    SCOPED_TRACE(c.what);
    for (const bool oneByOne : {false, true}) {
      SCOPED_TRACE(oneByOne ? "one by one" : "in parallel");
      ExtractSettings settings;
      // Workers and walk are set as a pair: several threads for the parallel walk, a single one
      // for the walk in table order.
      settings.workers = oneByOne ? 1 : 4;
      settings.walk = oneByOne ? &extractEntriesInTableOrder : &extractEntries;
      // The name is new for each run, so the folder's absence after a run that chose nothing shows
      // that the run created none.
      const fs::path folder = dir_ / ("out" + std::to_string(runs++));
      const testing::ZelkResult result = runCase(c, folder.string(), settings);
      // No separators need changing here: the expected lines name entries and members, not paths
      // on disk.
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.status, c.status);
      // Under -O the contents are the whole of standard output, with no title or closing line
      // around them, so one byte more or less fails the comparison.
      if (toStandardOutput(c)) {
        EXPECT_EQ(result.out, c.out);
        EXPECT_FALSE(fs::exists(folder));
        // What follows applies to a run into a folder; err and status were compared above for both
        // kinds.
        continue;
      }
      // The title line is expected even when no entry is chosen or the first chosen one fails.
      std::string out(kTitle);
      if (c.closing) out += "Extracted to " + folder.string() + "\n";
      EXPECT_EQ(result.out, out);
      // Nothing is created for a run that chooses nothing, the output folder included.
      EXPECT_EQ(fs::exists(folder), !c.tree.empty());
      // For a run that chose nothing the folder does not exist, and readTree has to give an empty
      // tree for it.
      EXPECT_EQ(testing::readTree(folder), c.tree);
    }
  }
}

// With no option and no member the run is zelk_extract's, whatever the package.
TEST_F(ZelkExtract, WithNothingToChooseIsZelkExtractsRun) {
  // The five packages differ in kind: p.con has an unsafe name, cut.con gives block 0x100000 as
  // its file table's, ok.con holds a folder and a file, small.con is 100 bytes of one letter and
  // missing.con isn't written. No expected text is stated: zelk_extract's run is the measure, so a
  // change that alters both programs alike passes here.
  builder::PackagePlan cutTable = choicePackage();
  cutTable.fileTableBlockNumber = 0x100000;
  builder::PackagePlan ok = builder::conPackage();
  ok.entries = {directory("d"), file("a", "alpha", 0)};
  testing::writePackage(dir_ / "cut.con", cutTable);
  testing::writePackage(dir_ / "ok.con", ok);
  testing::writeBytes(dir_ / "small.con", std::vector<std::uint8_t>(100, 'C'));
  int runs = 0;
  for (const std::string name : {"p.con", "cut.con", "ok.con", "small.con", "missing.con"}) {
    SCOPED_TRACE(name);
    const std::string package = (dir_ / name).string();
    const std::string zelkFolder = (dir_ / ("zelk" + std::to_string(runs))).string();
    // The two programs write into separate folders with the same number, and the counter moves on
    // here, once both names are made.
    const std::string toolFolder = (dir_ / ("tool" + std::to_string(runs++))).string();
    const testing::ZelkResult zelk = testing::runZelkWith({"extract", package, zelkFolder});
    // These pointers lead into package and toolFolder, so both strings have to stay unchanged
    // until run returns.
    const std::array<const char*, 2> args = {package.c_str(), toolFolder.c_str()};
    std::ostringstream out;
    std::ostringstream err;
    const int status = zelk::run(args, out, err);
    EXPECT_EQ(zelk.status, status);
    EXPECT_EQ(zelk.err, err.str());
    std::string toolOut = out.str();
    // The folder's name is the one difference allowed between the two outputs. A run that fails
    // before its closing line doesn't mention the folder, and then the text is compared as it is.
    if (const std::size_t at = toolOut.find(toolFolder); at != std::string::npos) {
      toolOut.replace(at, toolFolder.size(), zelkFolder);
    }
    EXPECT_EQ(zelk.out, toolOut);
    EXPECT_EQ(testing::readTree(zelkFolder), testing::readTree(toolFolder));
  }
}

// No fixture and no package: a wrong command line has to be told, with status 2, before p.con is
// opened.
TEST(ZelkExtractCommandLine, UsageErrorsNameWhatIsWrong) {
  struct UsageCase {
    std::vector<std::string> args;
    std::string line;  // after "zelk: "
  };
  // -O=1 is read letter by letter: -O is accepted and = is then the unknown option, unlike the
  // long --to-stdout=1. In the row with --exclude x p.con, x is the option's value, so p.con is
  // the sole operand and the folder is lacking. A count takes digits alone: a sign, a space, a
  // point or an empty text is refused, while the long row of nines in extractCases is accepted.
  // --strip-components may not be repeated even with the same value, whereas --exclude may.
  const std::vector<UsageCase> cases = {
      {{"extract"}, "extract needs a package"},
      {{"extract", "-O"}, "extract needs a package"},
      {{"extract", "p.con"}, "extract needs a folder"},
      {{"extract", "--exclude", "x", "p.con"}, "extract needs a folder"},
      {{"extract", "--bogus", "p.con", "out"}, "unknown option '--bogus'"},
      {{"extract", "-x", "p.con", "out"}, "unknown option '-x'"},
      {{"extract", "-O=1", "p.con"}, "unknown option '-='"},
      {{"extract", "--to-stdout=1", "p.con"}, "option '--to-stdout' takes no value"},
      {{"extract", "p.con", "out", "--exclude"}, "option '--exclude' needs a value"},
      {{"extract", "p.con", "out", "--strip-components"},
       "option '--strip-components' needs a value"},
      {{"extract", "--strip-components", "1", "--strip-components=1", "p.con", "out"},
       "option '--strip-components' given twice"},
      {{"extract", "--strip-components", "x", "p.con", "out"},
       "invalid count 'x' for --strip-components"},
      {{"extract", "--strip-components", "-1", "p.con", "out"},
       "invalid count '-1' for --strip-components"},
      {{"extract", "--strip-components", "+1", "p.con", "out"},
       "invalid count '+1' for --strip-components"},
      {{"extract", "--strip-components", "1.0", "p.con", "out"},
       "invalid count '1.0' for --strip-components"},
      {{"extract", "--strip-components=", "p.con", "out"},
       "invalid count '' for --strip-components"},
      {{"extract", "--strip-components", " 1", "p.con", "out"},
       "invalid count ' 1' for --strip-components"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testing::ZelkResult result = testing::runZelkWith(c.args);
    // The whole of standard error is compared, so a mistake has to give exactly one line and the
    // hint.
    EXPECT_EQ(result.err, "zelk: " + c.line + "\n" + std::string(kTry));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
  }
}

// Neither command line would do without these options: the first lacks a package that can be
// opened, the second has no operand at all. --help is also found behind an operand and with
// another option after it.
TEST(ZelkExtractCommandLine, HelpAndVersionWinOverOperands) {
  const testing::ZelkResult help = testing::runZelkWith({"extract", "p.con", "--help", "-O"});
  EXPECT_EQ(help.out, commandHelp("extract"));
  EXPECT_EQ(help.status, 0);
  const testing::ZelkResult version = testing::runZelkWith({"extract", "--version"});
  EXPECT_EQ(version.out, std::string("zelk ") + ZELK_VERSION + "\n");
  EXPECT_EQ(version.status, 0);
}

// The package and the folder are taken as typed after `--`, as zelk_extract takes them.
TEST_F(ZelkExtract, OperandsAfterTwoDashesAreTakenLiterally) {
  testing::writePackage(dir_ / "-p.con", choicePackage());
  const fs::path folder = dir_ / "-out";
  const testing::ZelkResult result = testing::runZelkWith(
      {"extract", "--", (dir_ / "-p.con").string(), folder.string(), "-x", "readme.txt"});
  // Before `--`, -x would be an unknown option with status 2. Here it is a member that names
  // nothing, which costs status 1 but doesn't keep readme.txt from being extracted.
  EXPECT_EQ(result.err, "-x: not in the package\n");
  EXPECT_EQ(testing::readTree(folder), (Tree{{"readme.txt", "read me\n"}}));
  EXPECT_EQ(result.status, 1);
}

// On a terminal, a member is shown as the tool shows names there.
TEST_F(ZelkExtract, AMemberIsShownSafelyOnATerminal) {
  ZelkOptions options;
  // Set by hand, since the test collects standard error as text instead of writing to a terminal.
  options.errShown = TextShown::ControlBytesEscaped;
  // The member holds ESC, BEL and the three UTF-8 bytes of U+202E, which overrides the direction
  // of text. Each of those bytes is expected as \x and two hex digits, while the printable ]0;x
  // between them stays as typed. With -O no folder is needed, so the member's line is all there is
  // to check beside the status.
  const testing::ZelkResult result =
      testing::runZelkWith({"extract", "-O", package_, "--", "a\x1B]0;x\x07\xE2\x80\xAE"}, options);
  EXPECT_EQ(result.err, "a\\x1B]0;x\\x07\\xE2\\x80\\xAE: not in the package\n");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace zelk
