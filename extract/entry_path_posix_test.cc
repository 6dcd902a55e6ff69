// Entry names and paths where the system is POSIX: '/' alone separates, a path has no drive, and
// every name that passes the common test is stored as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/entry_path.h"

namespace zelk {
namespace {

TEST(IsSafeEntryNameOnPosix, NamesWindowsWouldRefuseAreSafe) {
  for (const std::string name :
       {"a.", ".a.", "a ", "1:x", "ab:c", ":a", "@:x", "[:x", "`:x", "{:x", "CON", "nul.txt",
        "COM1", "a<b", "a|b", "a?", "*", "\x01", "a\x1F"}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_TRUE(isSafeEntryName(name));
  }
}

TEST(OutputFolderRootOnPosix, TheOutputFolderLessTheSeparatorsThatEndIt) {
  struct Case {
    std::string outputFolder;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"", ""},     {"out", "out"},     {"out/", "out"}, {"out//", "out"},
      {"/", "/"},   {"//", "//"},       {"/a//", "/a"},  {"./out/.", "./out/."},
      {"C:", "C:"}, {"out\\", "out\\"}, {"a/b/", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputFolder);
    EXPECT_EQ(outputFolderRoot(c.outputFolder), c.root);
  }
}

}  // namespace
}  // namespace zelk
