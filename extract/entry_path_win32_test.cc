// Entry names and paths where the system is Windows: both separators count, drive and share
// prefixes are roots, and names Windows would not store as written are refused.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "extract/entry_path.h"
#include "platform/path_rules.h"
#include "tests/support/reader_oracle.h"

namespace zelk {
namespace {

using namespace std::string_literals;

TEST(IsSafeEntryNameOnWindows, NamesWindowsWouldNotStoreAsWritten) {
  struct Case {
    std::string name;
    bool safe;
  };
  const std::vector<Case> cases = {
      // Devices, with or without an extension, in any case.
      {"CON", false},
      {"con", false},
      {"Prn", false},
      {"AUX", false},
      {"nul", false},
      {"NUL.txt", false},
      {"con.tar.gz", false},
      {"CON .txt", false},
      {"COM1", false},
      {"com9", false},
      {"COM0", false},
      {"LPT1", false},
      {"lpt9.log", false},
      {"COM\xC2\xB9", false},
      {"LPT\xC2\xB3.txt", false},
      // Names that only begin like a device.
      {"CONSOLE", true},
      {"COM10", true},
      {"COM", true},
      {"LPT", true},
      {"NULL", true},
      {"xcon", true},
      {"con-x.txt", true},
      {"COMA", true},
      {"LPT\xC2\xB4", true},
      // A colon anywhere would name an alternate data stream.
      {"a:b", false},
      {"1:x", false},
      {"ab:c", false},
      {":a", false},
      {"a:", false},
      {"{:x", false},
      // Windows drops a trailing dot or space, so two names could reach one file.
      {"a.", false},
      {".a.", false},
      {"a ", false},
      {" ", false},
      {"a. ", false},
      {" a", true},
      {".a", true},
      {"a.b", true},
      // A single full stop is the folder itself, as on POSIX.
      {".", true},
      // Characters no Windows name may hold, and control bytes.
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?", false},
      {"*", false},
      {"\x01", false},
      {"a\x1F", false},
      {"\t", false},
      {"a\x7F", true},
      // Multi-byte text is stored as written.
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(isSafeEntryName(c.name), c.safe);
  }
}

TEST(RootLengthOnWindows, DriveAndSharePrefixesAndTheSeparatorsAfterThem) {
  struct Case {
    std::string path;
    std::size_t root;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"out", 0},
      {"C:", 2},
      {"c:out", 2},
      {"C:\\", 3},
      {"C:/\\out", 4},
      {"\\out", 1},
      {"//out", 5},  // a share prefix with no share name
      {"\\\\server\\share", 14},
      {"\\\\server\\share\\\\d", 16},
      {"//server/share/d", 15},
      {"\\\\?\\C:\\out", 7},
      {"1:", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::rootLength(c.path), c.root);
  }
}

TEST(JoinPathOnWindows, EitherSeparatorEndingTheLeftPartCounts) {
  EXPECT_EQ(joinPath("out", "d"), "out\\d");
  EXPECT_EQ(joinPath("out\\", "d"), "out\\d");
  EXPECT_EQ(joinPath("out/", "d"), "out/d");
  EXPECT_EQ(joinPath("C:", "f"), "C:\\f");
  EXPECT_EQ(joinPath("C:\\", "f"), "C:\\f");
  EXPECT_EQ(joinPath("\\\\server\\share", "f"), "\\\\server\\share\\f");
}

// The folder a top-level file lands in is the parent of its joined path.
TEST(OutputFolderRootOnWindows, TheParentFolderOfATopLevelPath) {
  struct Case {
    std::string outputFolder;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"out", "out"},
      {"out\\", "out"},
      {"out/\\", "out"},
      {"C:", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:/", "C:/"},
      {"C:out\\", "C:out"},
      {"C:\\out\\\\", "C:\\out"},
      {"\\", "\\"},
      {"\\out\\", "\\out"},
      {"\\\\server\\share", "\\\\server\\share\\"},
      {"\\\\server\\share\\\\", "\\\\server\\share\\\\"},
      {"\\\\server\\share\\d\\", "\\\\server\\share\\d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputFolder);
    EXPECT_EQ(outputFolderRoot(c.outputFolder), c.root);
  }
}

TEST(BuildEntryPathOnWindows, JoinedWithBackslashesBeneathAnyRoot) {
  FileEntry folder;
  folder.index = 0;
  folder.name = "d";
  folder.parentIndex = -1;
  folder.isDirectory = true;
  FileEntry file;
  file.index = 1;
  file.name = "f";
  file.parentIndex = 0;
  const std::vector<FileEntry> entries = {folder, file};
  const EntriesByIndex byIndex = buildEntriesByIndex(entries);
  for (const auto& [outputFolder, path] :
       std::vector<std::pair<std::string, std::string>>{{"C:", "C:\\d\\f"},
                                                        {"C:out", "C:out\\d\\f"},
                                                        {"out/", "out/d\\f"},
                                                        {"\\\\s\\x", "\\\\s\\x\\d\\f"}}) {
    SCOPED_TRACE(outputFolder);
    const EntryNameChain chain = entryNameChain(file, byIndex);
    ASSERT_EQ(chain.status, EntryPathStatus::Built);
    const std::array<std::string_view, 2> names = {chain.entries[0]->name, chain.entries[1]->name};
    EXPECT_EQ(joinNames(outputFolder, names), path);
    EXPECT_EQ(oracle::buildEntryPath(file, byIndex, outputFolder).path, path);
  }
  const EntryNameChain device = entryNameChain(entries[0], byIndex);
  FileEntry named = file;
  named.name = "AUX.dat";
  const EntryNameChain refused = entryNameChain(named, byIndex);
  EXPECT_EQ(device.status, EntryPathStatus::Built);
  EXPECT_EQ(refused.status, EntryPathStatus::UnsafeName);
  EXPECT_EQ(std::string(refused.badName), "AUX.dat");
}

}  // namespace
}  // namespace zelk
