/*
 * Drives parseCommandOptions with lists of arguments and checks what it yields: the options in
 * order, the operands in order, and the usage error. The cases go through parse, which fixes
 * kTable as the table, and shown, which turns table positions back into names so that expectations
 * read like a command line. Command lines that parse and those that fail have a table of cases
 * each; the tests after them cover discarded results, lookups by position and the environment. A
 * parsed option holds only its position, so the parser and the checks must share kTable.
 */
#include "tool/command_options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace zelk {
namespace {

// The options of the commands to come, so that every kind of option is in one table.
constexpr std::array<KnownOption, 11> kTable = {{
    {"long", 'l', false, false},
    {"json", '\0', false, false},
    {"recursive", 'r', false, false},
    {"thumbnails", '\0', true, false},
    {"exclude", '\0', true, true},
    {"strip-components", '\0', true, false},
    {"", 'O', false, false},
    {"directory", 'C', true, false},
    {"keep-old-files", 'k', false, false},
    {"verbose", 'v', false, true},
    {"help", '\0', false, false},
}};

// Each parsed option by its long name where it has one, with its value when it takes one.
std::vector<std::string> shown(const ParsedCommandLine& parsed) {
  std::vector<std::string> options;
  for (const ParsedOption& option : parsed.options) {
    // `which` is a bare index, so the text is right only for a result that was parsed with kTable
    // itself.
    const KnownOption& known = kTable[option.which];
    // Only the row for 'O' has an empty long name and falls back to its letter. `-l` and `--long`
    // both come out as `--long`, so expectations don't depend on the spelling used.
    std::string text = known.longName.empty() ? std::string("-") + known.shortName
                                              : "--" + std::string(known.longName);
    // The '=' is added even for an empty value, so `--thumbnails ""` is shown as `--thumbnails=`.
    if (known.takesValue) text += "=" + option.value;
    options.push_back(text);
  }
  return options;
}

// The result holds its own copies of values and operands, so it stays valid after `args` is gone.
ParsedCommandLine parse(const std::vector<const char*>& args) {
  return parseCommandOptions(kTable, args);
}

TEST(CommandOptions, CommandLinesThatParse) {
  struct Case {
    const char* what;
    std::vector<const char*> args;
    std::vector<std::string> options;
    std::vector<std::string> operands;
  };
  // In `-lCdir`, l takes no value and is recorded, then C takes the remaining `dir`. In `-Clr`, C
  // comes first, so `lr` is its value and neither letter is read as an option. In `--exclude --
  // -r`, the `--` is consumed as a value before it could end the options, so `-r` still counts as
  // one.
  const std::vector<Case> cases = {
      {"operands alone", {"a.pkg", "b.pkg"}, {}, {"a.pkg", "b.pkg"}},
      {"nothing at all", {}, {}, {}},
      {"long flag", {"--long", "a"}, {"--long"}, {"a"}},
      {"its short letter", {"-l", "a"}, {"--long"}, {"a"}},
      {"short flags bundled", {"-lr", "a"}, {"--long", "--recursive"}, {"a"}},
      {"options anywhere among the operands, in order",
       {"a", "--json", "b", "-r", "c"},
       {"--json", "--recursive"},
       {"a", "b", "c"}},
      {"--name=value", {"--thumbnails=out"}, {"--thumbnails=out"}, {}},
      {"--name value", {"--thumbnails", "out", "a"}, {"--thumbnails=out"}, {"a"}},
      {"an empty value after '='", {"--thumbnails="}, {"--thumbnails="}, {}},
      {"an empty value as the next argument", {"--thumbnails", ""}, {"--thumbnails="}, {}},
      {"a value holding '='", {"--exclude=a=b"}, {"--exclude=a=b"}, {}},
      {"the next argument is the value even when it looks like an option",
       {"--exclude", "--json"},
       {"--exclude=--json"},
       {}},
      {"even when it is '--'", {"--exclude", "--", "-r"}, {"--exclude=--", "--recursive"}, {}},
      {"a short option's value attached", {"-Cdir"}, {"--directory=dir"}, {}},
      {"a short option's value next", {"-C", "dir", "a"}, {"--directory=dir"}, {"a"}},
      {"a bundle ending in an option with its value",
       {"-lCdir"},
       {"--long", "--directory=dir"},
       {}},
      {"a bundle ending in an option whose value is next",
       {"-rC", "dir"},
       {"--recursive", "--directory=dir"},
       {}},
      {"an option that takes a value takes the rest of the bundle",
       {"-Clr"},
       {"--directory=lr"},
       {}},
      {"a repeatable option with a value",
       {"--exclude", "a", "--exclude=b"},
       {"--exclude=a", "--exclude=b"},
       {}},
      {"a repeatable flag", {"-vv", "--verbose"}, {"--verbose", "--verbose", "--verbose"}, {}},
      {"a short option without a long name", {"-O", "-k"}, {"-O", "--keep-old-files"}, {}},
      {"'--' ends the options", {"--", "-l", "--json"}, {}, {"-l", "--json"}},
      {"a second '--' is an operand", {"--", "--"}, {}, {"--"}},
      {"'--' after an operand", {"a", "--", "-r"}, {}, {"a", "-r"}},
      {"'-' alone is an operand", {"-", "-l"}, {"--long"}, {"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedCommandLine parsed = parse(c.args);
    // The usage error is streamed so that a case that fails to parse tells why; its options and
    // operands would both be empty and say nothing.
    EXPECT_TRUE(parsed.parsed()) << parsed.usageError;
    EXPECT_EQ(shown(parsed), c.options);
    EXPECT_EQ(parsed.operands, c.operands);
  }
}

TEST(CommandOptions, UsageErrorsAsTheDriverPrintsThem) {
  struct Case {
    const char* what;
    std::vector<const char*> args;
    std::string error;
  };
  // A message names the use that failed as it was typed: `-l --long` reports '--long', though both
  // spellings find position 0. `--json=` fails because of the '=' itself, however short the value.
  // The two bytes of \xC3\xA9 form one character and are shown together, while the lone \xFF still
  // fills one byte, the least width the parser takes.
  const std::vector<Case> cases = {
      {"unknown long option", {"--bogus"}, "unknown option '--bogus'"},
      {"unknown long option with a value", {"--bogus=1"}, "unknown option '--bogus'"},
      {"no abbreviation, even of one option only", {"--thumb=x"}, "unknown option '--thumb'"},
      {"no abbreviation of a flag", {"--rec"}, "unknown option '--rec'"},
      {"long names are case-sensitive", {"--JSON"}, "unknown option '--JSON'"},
      {"a short letter is no long name", {"--l"}, "unknown option '--l'"},
      {"a long option without a name", {"--=x"}, "unknown option '--=x'"},
      {"unknown short option", {"-x"}, "unknown option '-x'"},
      {"unknown short option in a bundle", {"-lx", "a"}, "unknown option '-x'"},
      {"short letters are case-sensitive", {"-L"}, "unknown option '-L'"},
      {"a letter outside ASCII, named whole", {"-\xC3\xA9"}, "unknown option '-\xC3\xA9'"},
      {"a byte that begins no character", {"-\xFF"}, "unknown option '-\xFF'"},
      {"long option needing a value at the end",
       {"a", "--exclude"},
       "option '--exclude' needs a value"},
      {"short option needing a value at the end", {"-C"}, "option '-C' needs a value"},
      {"bundle ending in an option needing a value", {"-lC"}, "option '-C' needs a value"},
      {"a flag given a value", {"--json=1"}, "option '--json' takes no value"},
      {"a flag given an empty value", {"--json="}, "option '--json' takes no value"},
      {"a flag given twice", {"--json", "a", "--json"}, "option '--json' given twice"},
      {"given twice, once by its letter", {"-l", "--long"}, "option '--long' given twice"},
      {"given twice in one bundle", {"-ll"}, "option '-l' given twice"},
      {"an option with a value given twice",
       {"--strip-components=1", "--strip-components", "2"},
       "option '--strip-components' given twice"},
      {"the first error is the one told", {"--bogus", "-x"}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedCommandLine parsed = parse(c.args);
    EXPECT_FALSE(parsed.parsed());
    // The whole message is compared, so a change to the parser's wording has to be made in these
    // cases too.
    EXPECT_EQ(parsed.usageError, c.error);
  }
}

TEST(CommandOptions, ACommandLineWithAUsageErrorYieldsNothingToActOn) {
  // By the time `--bogus` fails, `a`, `b` and `--json` have been collected, so the empty lists
  // show that the parser clears them. `c` is never read.
  const ParsedCommandLine parsed = parse({"a", "--json", "b", "--bogus", "c"});
  EXPECT_FALSE(parsed.parsed());
  EXPECT_TRUE(parsed.options.empty());
  EXPECT_TRUE(parsed.operands.empty());
}

TEST(CommandOptions, GivenAndValuesOf) {
  const ParsedCommandLine parsed =
      parse({"--exclude", "*.bin", "-l", "a", "--exclude=x/*", "--strip-components=2"});
  // Stops here on a usage error, since the options would then be cleared and the checks below
  // would fail for a misleading reason.
  ASSERT_TRUE(parsed.parsed());
  // The numbers are rows of kTable: 0 long, 1 json, 3 thumbnails, 4 exclude, 5 strip-components.
  // Inserting or moving a row above them shifts them.
  EXPECT_TRUE(parsed.given(0));
  EXPECT_FALSE(parsed.given(1));
  // Both spellings of the value, next argument and '=', land in one list in command-line order,
  // with `-l` and `a` between them leaving no trace.
  EXPECT_EQ(parsed.valuesOf(4), (std::vector<std::string>{"*.bin", "x/*"}));
  EXPECT_EQ(parsed.valuesOf(5), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(parsed.valuesOf(3).empty());
}

#ifndef _WIN32
// getopt_long stops at the first operand when this is set; these options never read it.
TEST(CommandOptions, OptionsAfterOperandsWhateverTheEnvironmentSays) {
  // The last argument overwrites a value already set, so the test runs with the variable at "1".
  ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
  const ParsedCommandLine parsed = parse({"a", "-l"});
  // Removed before the checks, so that later tests in this process don't inherit it.
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(shown(parsed), (std::vector<std::string>{"--long"}));
  EXPECT_EQ(parsed.operands, (std::vector<std::string>{"a"}));
}
#endif

}  // namespace
}  // namespace zelk
