// The output tree's replacement of a file that has several links, on both platforms: the other
// name keeps the old contents, and the new file is a file of its own; and the rename that places
// a file only where nothing stands.
#include "platform/output_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/injected_faults.h"
#include "platform/staged_file.h"
#include "tests/support/test_support.h"

namespace zelk::platform {
namespace {

namespace fs = std::filesystem;

const char* nameOf(ReplacedBy way) {
  return way == ReplacedBy::RemovingTheName ? "removing the name" : "renaming it aside";
}

TEST(ReplaceOutputFile, HardLinkedFileIsReplacedAndTheOtherNameKeepsItsContents) {
  testing::TempDir dir;
  fs::create_directories(dir / "out");
  std::ofstream(dir / "outside", std::ios::binary) << "outside\n";
  fs::create_hard_link(dir / "outside", dir / "out" / "f");

  OutputTree tree(dir / "out");
  ASSERT_EQ(tree.createFolders({}), OpenStatus::Opened);
  Replacement replaced = replaceOutputFile(tree.rootHandle(), "f");
  ASSERT_EQ(replaced.created.status, OpenStatus::Opened);
  // Which way this volume takes the old name away (under Wine: whether it has POSIX deletes).
  std::cout << "[ replaced ] by " << nameOf(replaced.way) << "\n";
  const std::array<std::uint8_t, 4> contents = {'n', 'e', 'w', '\n'};
  const std::array<ConstBytes, 1> pieces = {ConstBytes(contents)};
  EXPECT_TRUE(replaced.created.file->writeAll(pieces));
  replaced.created.file.reset();

  EXPECT_EQ(testing::readBytes(dir / "outside"), "outside\n");
  EXPECT_EQ(fs::hard_link_count(dir / "outside"), 1u);
  EXPECT_EQ(testing::readTree(dir / "out"), (std::map<std::string, std::string>{{"f", "new\n"}}));
}

// Through the file creator, a hard-linked file at the path gets the same replacement, and a file
// of one link is emptied in place.
TEST(ReplaceOutputFile, CreatorReplacesOnlyFilesWithSeveralLinks) {
  testing::TempDir dir;
  fs::create_directories(dir / "out");
  std::ofstream(dir / "outside", std::ios::binary) << "outside\n";
  fs::create_hard_link(dir / "outside", dir / "out" / "linked");
  std::ofstream(dir / "out" / "single", std::ios::binary) << "old and long\n";

  OutputTree tree(dir / "out");
  ASSERT_EQ(tree.createFolders({}), OpenStatus::Opened);
  FileCreator creator(tree);
  for (const char* name : {"linked", "single"}) {
    SCOPED_TRACE(name);
    CreatedFile created = creator.createFile({}, name);
    ASSERT_EQ(created.status, OpenStatus::Opened);
    EXPECT_EQ(fs::file_size(dir / "out" / name), 0u);
  }
  EXPECT_EQ(testing::readBytes(dir / "outside"), "outside\n");
  EXPECT_EQ(fs::hard_link_count(dir / "outside"), 1u);
}

// Positioned writes land at their offsets whatever order they come in, and go through the seam like
// every other write: a full disk, or a write that takes a few bytes at a time.
TEST(OutputFileWriteAt, WritesAtTheOffsetThroughTheSeam) {
  struct Case {
    const char* what;
    std::vector<FaultRule> rules;
    bool written;
  };
  const std::vector<Case> cases = {
      {"as asked", {}, true},
      {"a byte a write",
       {{.calls = {IoCall::Write}, .fault = shortCount(1), .count = kEveryUse}},
       true},
      {"the disk full", {{.calls = {IoCall::Write}, .fault = diskFull()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    OutputTree tree(dir / "out");
    ASSERT_EQ(tree.createFolders({}), OpenStatus::Opened);
    FileCreator creator(tree);
    CreatedFile created = creator.createFile({}, "f");
    ASSERT_EQ(created.status, OpenStatus::Opened);
    const std::string tail = "tail";
    const std::string head = "head-";
    const std::string middle = "middle-";
    const auto bytes = [](const std::string& text) {
      return ConstBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    bool written = true;
    {
      const InjectedFaults faults(c.rules);
      written = created.file->writeAt(12, bytes(tail)) && created.file->writeAt(0, bytes(head)) &&
                created.file->writeAt(5, bytes(middle));
    }
    EXPECT_EQ(written, c.written);
    if (!c.written) continue;
    EXPECT_TRUE(created.file->close());
    EXPECT_EQ(testing::readBytes(dir / "out" / "f"), "head-middle-tail");
  }
}

// A staged file renamed to a name where something stands is refused and both are left as they
// were, whatever stands there; to a free name it is placed. Where the file system has no rename
// that refuses (EINVAL), or the kernel none (ENOSYS), a link in its place refuses the same.
TEST(RenameNew, PlacesOnlyWhereNothingStands) {
  struct Case {
    const char* what;
    const char* standing;  // "file", "folder", "link", or nothing
    tree::RenamedNew renamed;
  };
  const std::vector<Case> cases = {
      {"a free name", nullptr, tree::RenamedNew::Renamed},
      {"a file there", "file", tree::RenamedNew::Occupied},
      {"a folder there", "folder", tree::RenamedNew::Occupied},
      {"a link there, to nothing", "link", tree::RenamedNew::Occupied},
  };
  const std::vector<std::pair<const char*, std::vector<FaultRule>>> ways = {
      {"renamed", {}},
      {"linked, the file system lacking the rename",
       {{.calls = {IoCall::RenameNew}, .fault = {.error = EINVAL}}}},
      {"linked, the kernel lacking the rename",
       {{.calls = {IoCall::RenameNew}, .fault = {.error = ENOSYS}}}},
  };
  for (const auto& [how, rules] : ways) {
    SCOPED_TRACE(how);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      testing::TempDir dir;
      fs::create_directories(dir / "out" / "in");
      std::ofstream(dir / "out" / ".staged", std::ios::binary) << "new\n";
      std::map<std::string, std::string> before = {{".staged", "new\n"}, {"in", "<dir>"}};
      const std::string standing = c.standing == nullptr ? "" : c.standing;
      if (standing == "file") {
        std::ofstream(dir / "out" / "in" / "to", std::ios::binary) << "old\n";
        before["in/to"] = "old\n";
      } else if (standing == "folder") {
        fs::create_directories(dir / "out" / "in" / "to");
        before["in/to"] = "<dir>";
      } else if (standing == "link") {
        std::error_code error;
        fs::create_symlink(dir / "nowhere", dir / "out" / "in" / "to", error);
        if (error) continue;  // no links to make here
      }
      OutputTree tree(dir / "out");
      ASSERT_EQ(tree.createFolders({}), OpenStatus::Opened);
      FileCreator creator(tree);
      const FolderChain::Opened in = creator.openFolder(std::vector<std::string_view>{"in"});
      ASSERT_EQ(in.status, OpenStatus::Opened);
      const InjectedFaults faults(rules);
      EXPECT_EQ(tree::renameNew(tree.rootHandle(), ".staged", in.handle, "to"), c.renamed);
#ifndef _WIN32
      // The way asked for was the one taken; the Windows twin has only the one.
      if (!rules.empty()) {
        EXPECT_EQ(faults.applied(), 1u);
      }
#endif
      if (standing == "link") {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "out" / "in" / "to")));
        EXPECT_TRUE(fs::exists(dir / "out" / ".staged"));
        continue;
      }
      const std::map<std::string, std::string> placed = {{"in", "<dir>"}, {"in/to", "new\n"}};
      EXPECT_EQ(testing::readTree(dir / "out"),
                c.renamed == tree::RenamedNew::Renamed ? placed : before);
    }
  }
}

#ifndef _WIN32
// A staged file put over a file takes that file's permissions, as a file written in place keeps
// them, but none of the set-user, set-group and sticky bits.
TEST(StagedFile, PlacedOverAFileTakesItsPermissionsWithoutTheSpecialBits) {
  testing::TempDir dir;
  fs::create_directories(dir / "out");
  std::ofstream(dir / "out" / "to", std::ios::binary) << "old\n";
  fs::permissions(dir / "out" / "to", fs::perms::set_uid | fs::perms::owner_read |
                                          fs::perms::owner_write | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec);
  OutputTree tree(dir / "out");
  ASSERT_EQ(tree.createFolders({}), OpenStatus::Opened);
  FileCreator creator(tree);
  Staged staged = createStaged(creator, {}, "to");
  ASSERT_EQ(staged.status, OpenStatus::Opened);
  const std::string contents = "new\n";
  const std::array<ConstBytes, 1> bytes = {
      ConstBytes(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size())};
  ASSERT_TRUE(staged.staged->file().writeAll(bytes));
  EXPECT_EQ(staged.staged->place(tree.rootHandle()), StagedFile::Placed::Placed);
  EXPECT_EQ(testing::readTree(dir / "out"), (std::map<std::string, std::string>{{"to", "new\n"}}));
  EXPECT_EQ(fs::status(dir / "out" / "to").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                fs::perms::group_read | fs::perms::group_exec);
}
#endif

}  // namespace
}  // namespace zelk::platform
