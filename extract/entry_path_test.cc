/*
 * Checks the name test, the joining of paths and the chain of names behind an entry's path, on
 * entry lists made by hand rather than read from a package. The path cases form one table: for
 * each, the list is indexed, the path of its last entry is built, and the result is compared both
 * with the oracle's and with the written expectation. Output folders and expected paths are
 * written with '/' and turned into native separators just before use, while entry names are left
 * as written. The text of the names is kept for the whole run, since entries only view it.
 */
#include "extract/entry_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_rules.h"
#include "tests/support/reader_oracle.h"

namespace zelk {
namespace {

using namespace std::string_literals;

// Path text written with '/', in the platform's own separators.
std::string native(std::string path) {
  // Changes nothing where the separator is already '/'. Entry names must not go through here: the
  // name "a/b" is refused for the slash it holds, and a refused name is expected back byte for
  // byte.
  std::replace(path.begin(), path.end(), '/', platform::pathSeparator());
  return path;
}

TEST(IsSafeEntryName, Names) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Names with a zero byte need the s suffix: built from a plain literal, "a\0b" would end at the
  // zero and be tested as "a". In the multi-byte names, 0xAE, 0xAF and 0xDC less their top bit are
  // 0x2E, 0x2F and 0x5C, that is '.', '/' and '\', so a test that masked the bytes would wrongly
  // refuse them.
  const std::vector<Case> cases = {
      // A parent reference anywhere, alone or within a longer run of dots.
      {"a..b", false},
      {"..", false},
      {"...", false},
      {"x..", false},
      {"..x", false},
      // Separators of either kind.
      {"a/b", false},
      {"/", false},
      {"a\\b", false},
      {"\\", false},
      // A drive letter and a colon, at both ends of both letter ranges.
      {"C:x", false},
      {"z:", false},
      {"a:", false},
      {"A:", false},
      {"Z:x", false},
      // A zero byte would cut the path short.
      {"a\0b"s, false},
      {"\0"s, false},
      {"a\0"s, false},
      // Full stops that stand apart (a trailing one, and a colon anywhere, are left to the
      // platform's own tests: Windows refuses them).
      {".", true},
      {"a.b", true},
      {".a", true},
      // Multi-byte sequences whose bytes only look like '.', '/' or '\' with the top bit dropped.
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xC2\xAE\xC2\xAE", true},
      {"\xC2\xAF", true},
      {"\xDC\x80", true},
      {"a", true},
  };
  for (const Case& c : cases) {
    // Printed in escaped form, so that zero bytes and other unprintable ones show in the trace.
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(isSafeEntryName(c.name), c.safe);
  }
}

// Only the end of the left part decides whether a separator is added. "out//" therefore keeps both
// of its own and gains no third, and an empty left part leaves the path relative instead of
// putting it at the root.
TEST(JoinPath, OneSeparatorNeverDoubledNorDropped) {
  EXPECT_EQ(joinPath("", "d"), "d");
  EXPECT_EQ(joinPath("out", native("d/e")), native("out/d/e"));
  EXPECT_EQ(joinPath(native("out/"), "d"), native("out/d"));
  EXPECT_EQ(joinPath(native("out//"), "d"), native("out//d"));
  EXPECT_EQ(joinPath(native("/"), "d"), native("/d"));
  EXPECT_EQ(joinPath(native("../out"), "d"), native("../out/d"));
}

// Entries view their names; the test's names live as long as the test program.
std::string_view kept(std::string name) {
  // A deque does not move its elements when it grows at the end, so views handed out earlier stay
  // valid. In a vector, growth would move the strings, and a short one keeps its text inside the
  // object.
  static std::deque<std::string> names;
  return names.emplace_back(std::move(name));
}

// The index is the entry's slot and need not match its place in a test's list, which lets a parent
// sit in a later slot than its child.
FileEntry entry(std::int32_t index, std::string name, std::int16_t parent,
                bool isDirectory = true) {
  FileEntry made;
  made.index = index;
  made.name = kept(std::move(name));
  made.parentIndex = parent;
  made.isDirectory = isDirectory;
  return made;
}

FileEntry fileEntry(std::int32_t index, std::string name, std::int16_t parent) {
  return entry(index, std::move(name), parent, false);
}

// Slot 0 at the top level, each further slot inside the one before; names n0, n1, ...
std::vector<FileEntry> chainOf(int length) {
  std::vector<FileEntry> entries;
  entries.reserve(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    // Slot 0 gets the parent -1, which ends the walk. The last of `length` entries thus has length
    // - 1 ancestors: chainOf(65) ends in n64, with 64 above it.
    entries.push_back(entry(i, "n" + std::to_string(i), static_cast<std::int16_t>(i - 1)));
  }
  return entries;
}

std::vector<FileEntry> chainWithNameAt(int length, int slot, std::string name) {
  auto entries = chainOf(length);
  // The slot serves as the position too, because chainOf puts slot i at place i. Later entries
  // refer to it by index, so the new name leaves the chain intact.
  entries[static_cast<std::size_t>(slot)].name = kept(std::move(name));
  return entries;
}

// "n<first>/.../n<last>"
std::string chainPath(int first, int last) {
  std::string path;
  // Only the first component goes without a slash: chainPath(1, 3) gives "n1/n2/n3".
  for (int i = first; i <= last; ++i) path += (path.empty() ? "n" : "/n") + std::to_string(i);
  return path;
}

// Components alternate from the outermost: a count of 3 with "a" and "b" gives "a/b/a". With an
// odd count both ends are the same name, as in a two-entry cycle cut at 65 names.
std::string repeatedComponents(int count, const std::string& even, const std::string& odd) {
  std::string path;
  for (int i = 0; i < count; ++i) path += (i == 0 ? "" : "/") + (i % 2 == 0 ? even : odd);
  return path;
}

struct PathCase {
  const char* label;
  std::vector<FileEntry> entries;  // the last one is the entry whose path is built
  std::string outputFolder;
  EntryPathStatus status;
  std::string expected;  // the path when built, otherwise the name that failed
};

PathCase built(const char* label, std::vector<FileEntry> entries, std::string path,
               std::string outputFolder = "out") {
  return {label, std::move(entries), std::move(outputFolder), EntryPathStatus::Built,
          std::move(path)};
}

// The output folder is fixed, since the names are tested without it.
PathCase refused(const char* label, std::vector<FileEntry> entries, EntryPathStatus status,
                 std::string name) {
  return {label, std::move(entries), "out", status, std::move(name)};
}

constexpr EntryPathStatus kUnsafe = EntryPathStatus::UnsafeName;
constexpr EntryPathStatus kIllFormed = EntryPathStatus::IllFormedName;

// The limit cases turn on 65 names, the entry itself and 64 ancestors. In chainOf(66) the last
// entry is n65; the walk takes n64 down to n1 and stops before n0, so a bad name there goes
// unnoticed. In chainOf(65) n0 is the 64th ancestor and is still tested. A parent of -2 does not
// end the walk as -1 does: it is looked up, not found, and so counts as the top level.
std::vector<PathCase> pathCases() {
  return {
      built("top level", {entry(0, "d", -1)}, "out/d"),
      built("nested", {entry(0, "d", -1), entry(1, "e", 0), fileEntry(2, "f", 1)}, "out/d/e/f"),
      built("parent in a later slot", {entry(3, "d", -1), fileEntry(0, "f", 3)}, "out/d/f"),
      built("missing parent at the top", {fileEntry(2, "f", 9)}, "out/f"),
      built("missing parent further out: placed under the outermost found",
            {entry(1, "e", 9), fileEntry(2, "f", 1)}, "out/e/f"),
      built("negative parent other than -1", {entry(0, "d", -1), fileEntry(2, "f", -2)}, "out/f"),
      built("most negative parent", {entry(0, "d", -1), fileEntry(2, "f", INT16_MIN)}, "out/f"),
      built("parent that is a file", {fileEntry(0, "a", -1), fileEntry(1, "b", 0)}, "out/a/b"),
      built("equal names under one parent: the second gets the same path",
            {entry(0, "d", -1), fileEntry(1, "f", 0), fileEntry(2, "f", 0)}, "out/d/f"),
      built("self-cycle cut after 64 ancestors", {entry(0, "a", 0)},
            "out/" + repeatedComponents(65, "a", "a")),
      built("two-entry cycle cut after 64 ancestors", {entry(1, "b", 0), entry(0, "a", 1)},
            "out/" + repeatedComponents(65, "a", "b")),
      built("exactly 64 ancestors: all used", chainOf(65), "out/" + chainPath(0, 64)),
      built("65 ancestors: the outermost left out", chainOf(66), "out/" + chainPath(1, 65)),
      built("unsafe 65th ancestor is beyond the limit: neither used nor tested",
            chainWithNameAt(66, 0, ".."), "out/" + chainPath(1, 65)),
      built("unsafe 66th ancestor is beyond the limit", chainWithNameAt(67, 0, ".."),
            "out/" + chainPath(2, 66)),
      refused("unsafe 64th ancestor is tested", chainWithNameAt(65, 0, ".."), kUnsafe, ".."),
      built("ill-formed 65th ancestor is beyond the limit", chainWithNameAt(66, 0, "\xFF"),
            "out/" + chainPath(1, 65)),
      built("a name of one full stop", {entry(0, ".", -1)}, "out/."),
      built("a file beneath a one-full-stop folder", {entry(0, ".", -1), fileEntry(1, "f", 0)},
            "out/./f"),
      refused("unsafe own name", {fileEntry(0, "a..b", -1)}, kUnsafe, "a..b"),
      refused("unsafe ancestor in a later slot, reported by its name",
              {entry(5, "..", -1), fileEntry(1, "f", 5)}, kUnsafe, ".."),
      refused("unsafe ancestor further out",
              {entry(0, "C:", -1), entry(1, "d", 0), fileEntry(2, "f", 1)}, kUnsafe, "C:"),
      refused("own name and ancestor both unsafe: own reported",
              {entry(0, "..", -1), fileEntry(1, "a/b", 0)}, kUnsafe, "a/b"),
      refused("ill-formed own name", {fileEntry(0, "f\xFF", -1)}, kIllFormed, "f\xFF"),
      refused("ill-formed ancestor", {entry(0, "d\xC3", -1), fileEntry(1, "f", 0)}, kIllFormed,
              "d\xC3"),
      refused("ill-formed own name under an unsafe ancestor: every name is tested first",
              {entry(0, "..", -1), fileEntry(1, "f\xFF", 0)}, kUnsafe, ".."),
      refused("zero byte in own name", {fileEntry(0, "a\0b"s, -1)}, kUnsafe, "a\0b"s),
      refused("zero byte in an ancestor", {entry(0, "d\0"s, -1), fileEntry(1, "f", 0)}, kUnsafe,
              "d\0"s),
      built("multi-byte names",
            {entry(0, "\xC3\xA9t\xC3\xA9", -1), fileEntry(1, "\xF0\x9F\x98\x80", 0)},
            "out/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80"),
      built("empty output folder: relative paths",
            {entry(0, "d", -1), entry(1, "e", 0), fileEntry(2, "f", 1)}, "d/e/f", ""),
      built("empty output folder, top level", {fileEntry(0, "f", -1)}, "f", ""),
      built("output folder with a trailing separator", {entry(0, "d", -1), entry(1, "e", 0)},
            "out/d/e", "out/"),
      built("output folder with two trailing separators, kept", {fileEntry(0, "f", -1)}, "out//f",
            "out//"),
      built("output folder at the root", {fileEntry(0, "f", -1)}, "/f", "/"),
  };
}

// The entry's names as the plan takes them, joined beneath the output folder; the oracle must
// build the same path from the same entries.
oracle::EntryPath builtPath(const FileEntry& entry, const EntriesByIndex& byIndex,
                            const std::string& outputFolder) {
  const EntryNameChain chain = entryNameChain(entry, byIndex);
  // The path starts empty and stays so when a name is refused, so the oracle must give no path
  // then either.
  oracle::EntryPath joined{chain.status, {}, chain.badName};
  if (chain.status == EntryPathStatus::Built) {
    std::vector<std::string_view> names;
    // Only the first chain.length pointers are set; the rest of the array is null.
    for (std::size_t i = 0; i < chain.length; ++i) names.push_back(chain.entries[i]->name);
    joined.path = joinNames(outputFolder, names);
  }
  const oracle::EntryPath plain = oracle::buildEntryPath(entry, byIndex, outputFolder);
  EXPECT_EQ(plain.status, joined.status);
  EXPECT_EQ(plain.path, joined.path);
  // Compares addresses, not text: both sides must point at the same stored name, which matters
  // where several entries share one. When the path is built, the chain's name is a default view,
  // whose address is null.
  EXPECT_EQ(plain.badName.data(), joined.badName.data());
  return joined;
}

TEST(BuildEntryPath, Cases) {
  for (const PathCase& c : pathCases()) {
    SCOPED_TRACE(c.label);
    // Refers to the case's own list. The table returned by pathCases() lives until the loop ends,
    // so the list outlasts the index.
    const EntriesByIndex byIndex = buildEntriesByIndex(c.entries);
    const oracle::EntryPath result = builtPath(c.entries.back(), byIndex, native(c.outputFolder));
    EXPECT_EQ(result.status, c.status);
    if (c.status == EntryPathStatus::Built) {
      EXPECT_EQ(result.path, native(c.expected));
    } else {
      // Compared without native(), because the stored name comes back unchanged whatever the
      // platform's separator.
      EXPECT_EQ(std::string(result.badName), c.expected);
    }
  }
}

// The failing name is handed on for printing; it must refer to the stored name, not a copy that
// is gone by then.
TEST(BuildEntryPath, BadNameRefersToTheStoredName) {
  const std::vector<FileEntry> entries = {entry(0, "..", -1), fileEntry(1, "f", 0)};
  // The index is a temporary, gone at the end of this statement. The name can still be read below
  // because its text is held by kept().
  const EntryNameChain chain = entryNameChain(entries[1], buildEntriesByIndex(entries));
  ASSERT_EQ(chain.status, EntryPathStatus::UnsafeName);
  EXPECT_EQ(chain.badName.data(), entries[0].name.data());
}

}  // namespace
}  // namespace zelk
