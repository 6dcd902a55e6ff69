/*
 * Checks which paths a PathPattern accepts, through its public methods alone. Rows of pattern,
 * path and expected answer are run in loops, and a helper cuts each written path into the
 * components the matcher takes. The rows cover whole paths, leading folders, single components and
 * the separator question, and a last test feeds the matcher inputs on which naive backtracking
 * would explode. The components are views, so the strings behind them have to outlive each call.
 */
#include "extract/path_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

// A path as components, written with '/' between them.
std::vector<std::string_view> componentsOf(std::string_view path) {
  // The views point into the caller's bytes and copy nothing. Empty components are kept, unlike in
  // a pattern: "" gives one empty component, and "a/b" gives "a" and then, from start 2, "b".
  std::vector<std::string_view> components;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    // After the last '/' slash is npos, so the count is larger than what is left, and substr cuts
    // it to the end of the path.
    components.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return components;
    start = slash + 1;
  }
}

// A row with whole true needs orAbove true as well, since the full path counts among the
// beginnings tried. The reverse fails for "a" against "a/b".
struct Case {
  std::string pattern;
  std::string path;
  bool whole;    // matches the path itself
  bool orAbove;  // matches it or the components it begins with
};

TEST(PathPattern, MatchesPathsAsTheTableSays) {
  // Some literals are split before a "c" because a \x escape takes every hex digit that follows,
  // and c is one. Two rows worth tracing: "a*b*c" on "abcbc" first takes the c at index 2, has
  // name left over, and so moves its second star on until c falls on index 4. "*\xA9" misses
  // "\xC3\xA9" because a star advances by whole characters, two bytes here, and never stops
  // between them.
  const std::vector<Case> cases = {
      // Literal components, case-sensitive, whole components only.
      {"a", "a", true, true},
      {"a", "A", false, false},
      {"a", "ab", false, false},
      {"a", "a/b", false, true},
      {"a/b", "a/b", true, true},
      {"a/b", "a/bc", false, false},
      {"a/b", "a", false, false},
      {"b", "a/b", false, false},
      // What the pattern's own separators leave: "./" first, repeated and trailing '/'.
      {"./a", "a", true, true},
      {"././a//b/", "a/b", true, true},
      {".//a", "a", true, true},
      {"/a", "a", true, true},
      {"a/./b", "a/b", false, false},
      {"a/./b", "a/./b", true, true},
      {"./", "a/b", false, true},
      {"", "a", false, true},
      // `*` and `?` stay within one component and take whole characters.
      {"*", "abc", true, true},
      {"*", "a/b", false, true},
      {"*.sav", "slot1.sav", true, true},
      {"*.sav", "slot1.sav.bak", false, false},
      {"s*1*v", "slot1.sav", true, true},
      {"a*b*c", "abcbc", true, true},
      {"a*b*c", "abcb", false, false},
      {"a***", "a", true, true},
      {"a?c", "abc", true, true},
      {"a?c", "ac", false, false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true, true},
      {"a??c",
       "a\xC3\xA9"
       "c",
       false, false},
      {"a?c",
       "a\xC3"
       "c",
       true, true},
      {"a??c",
       "a\xC3\xC3"
       "c",
       true, true},
      {"?", "\xE2\x82", false, false},
      {"??", "\xE2\x82", true, true},
      {"*/x", "a/x", true, true},
      {"*/x", "a/b/x", false, false},
      {"*x", "a/x", false, false},
      // `**` as a whole component: zero or more components.
      {"a/**/b", "a/b", true, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"a/**/b", "a/x/y/c", false, false},
      {"a/**/b", "a/x/b/c", false, true},
      {"**/b", "b", true, true},
      {"**/b", "x/y/b", true, true},
      {"**", "x/y", true, true},
      {"a/**", "a", true, true},
      {"a/**", "a/b/c", true, true},
      {"a**b", "axyb", true, true},
      {"a**b", "ax/yb", false, false},
      // Sets: ranges, negation, ']' and '-' as themselves, code points.
      {"[abc]", "b", true, true},
      {"[abc]", "d", false, false},
      {"[a-c]x", "bx", true, true},
      {"[!a-c]x", "bx", false, false},
      {"[^a-c]x", "dx", true, true},
      {"[]]", "]", true, true},
      {"[!]]", "]", false, false},
      {"[a-]", "-", true, true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true, true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3", false, false},
      {"[!a]", "\xC3", true, true},
      {"[c-a]", "b", false, false},
      {"[ab", "[ab", true, true},
      {"[ab", "a", false, false},
      // `\` takes the next character as itself; at the very end it is itself.
      {"\\*", "*", true, true},
      {"\\*", "a", false, false},
      {"a\\?", "a?", true, true},
      {"a\\?", "ab", false, false},
      {"\\[a]", "[a]", true, true},
      {"[\\]]", "]", true, true},
      {"[a\\-c]", "b", false, false},
      {"[a\\-c]", "-", true, true},
      {"\\.", ".", true, true},
      {"a\\", "a\\", true, true},
      {"a\\/b", "a/b", true, true},
      {"\\**", "*x", true, true},
      {"\\**", "x", false, false},
      // Bytes that form no character are each a character of their own.
      {"\xFF", "\xFF", true, true},
      {"\xC3", "\xC3\xA9", false, false},
      {"*\xA9", "\xC3\xA9", false, false},
      {"*\xA9", "\xC3\xC3\xA9", false, false},
      {"*\xA9", "x\xA9", true, true},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the expectations below share their lines among all
    // rows.
    SCOPED_TRACE("pattern '" + c.pattern + "', path '" + c.path + "'");
    const PathPattern pattern(c.pattern);
    const std::vector<std::string_view> path = componentsOf(c.path);
    EXPECT_EQ(pattern.matches(path), c.whole);
    EXPECT_EQ(pattern.matchesPathOrAbove(path), c.orAbove);
  }
}

TEST(PathPattern, KnowsWhetherItHasASeparator) {
  // Splitting comes before sets are read, so "[/]" is the two components "[" and "]", and an
  // escaped '/' still separates.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", false},  {"a/", false},  {"./a", false},  {"//a//", false}, {"*.sav", false},
      {"a/b", true}, {"**/a", true}, {"a\\/b", true}, {"[/]", true},    {"", false},
  };
  for (const auto& [typed, separated] : cases) {
    EXPECT_EQ(PathPattern(typed).hasSeparator(), separated) << typed;
    // The text comes back unsplit: "//a//" keeps its slashes though one component is left.
    EXPECT_EQ(PathPattern(typed).typed(), typed);
  }
}

TEST(PathPattern, MatchesAnyComponentWhereverItStands) {
  // Each component is tried as a path of its own, so "slot1" has to cover all of "slot1.sav" and
  // fails. The empty pattern is accepted before a component is looked at.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"*.sav", "saves/slot1.sav", true},
      {"saves", "saves/slot1.sav", true},
      {"slot1", "saves/slot1.sav", false},
      {"s*", "x/saves/y", true},
      {"**", "x/y", true},
      {"", "x", true},
      {"?", "ab/cd", false},
  };
  for (const auto& [typed, path, matched] : cases) {
    EXPECT_EQ(PathPattern(typed).matchesAnyComponent(componentsOf(path)), matched)
        << typed << " against " << path;
  }
}

// A long run of stars against a long name that just misses: the steps stay polynomial.
TEST(PathPattern, StarsAgainstANearMissTakeFewSteps) {
  // The name has enough letters for all 30 "a*" pairs, so the miss shows only at the final b. The
  // last star then starts at index 30 and moves on one letter at a time to the end, while the
  // earlier stars are never retried.
  const std::string name(63, 'a');
  std::string typed;
  for (int i = 0; i < 30; ++i) typed += "a*";
  typed += "b";
  const std::vector<std::string_view> path(64, name);
  EXPECT_FALSE(PathPattern(typed).matchesPathOrAbove(path));
  // All 30 `**` states and the one for b are live from the start and stay so, which costs one
  // comparison with b for each of the 64 names, not one for each way to share the names out.
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "**/";
  deep += "b";
  EXPECT_FALSE(PathPattern(deep).matchesPathOrAbove(path));
}

}  // namespace
}  // namespace zelk
