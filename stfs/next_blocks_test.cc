#include "stfs/next_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tests/support/test_support.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kFirstTable = 0x2000;
constexpr std::uint64_t kSecondTable = 0xB0000;
// Room for two groups: a second group's table lies at least 171 blocks in.
constexpr std::uint64_t kTwoGroups = std::uint64_t{1} << 20;

// The block that entry `slot` of table `table` names: distinct for every entry of both tables.
std::uint32_t nextOf(std::size_t table, std::uint32_t slot) {
  return static_cast<std::uint32_t>(0x100000 * (table + 1) + std::uint64_t{0x1111} * slot);
}

// `size` bytes of 0xFF with a level-0 table at each of `tables`: only the next-block fields of
// their entries are set, and only as far as they lie inside.
Bytes withTables(std::uint64_t size, const std::vector<std::uint64_t>& tables) {
  Bytes bytes(size, 0xFF);
  for (std::size_t table = 0; table < tables.size(); ++table) {
    for (std::uint32_t slot = 0; slot < kBlocksPerGroup; ++slot) {
      const std::uint32_t next = nextOf(table, slot);
      const std::uint64_t field = tables[table] + kHashEntrySize * slot + kNextBlockOffset;
      for (std::uint64_t i = 0; i < 3 && field + i < size; ++i) {
        bytes[field + i] = static_cast<std::uint8_t>(next >> (8 * (2 - i)));
      }
    }
  }
  return bytes;
}

std::unique_ptr<PackageSource> inMemory(const Bytes& bytes) {
  return memorySource(platform::PageBuffer(bytes.begin(), bytes.end()));
}

TEST(NextBlocks, FieldsAsFarAsTheirEntriesLieInside) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint32_t group;
    std::uint64_t tableOffset;
    std::uint32_t slot;
    std::optional<std::uint32_t> next;
  };
  const std::uint64_t cutInEntry100 = kFirstTable + kHashEntrySize * 100 + 10;
  const std::uint64_t endOfEntry99 = kFirstTable + kHashEntrySize * 100;
  const std::vector<Case> cases = {
      {"first entry", kTwoGroups, 0, kFirstTable, 0, nextOf(0, 0)},
      {"last entry", kTwoGroups, 0, kFirstTable, 169, nextOf(0, 169)},
      {"the second group's own table", kTwoGroups, 1, kSecondTable, 5, nextOf(1, 5)},
      {"an entry before the end of a cut table", cutInEntry100, 0, kFirstTable, 99, nextOf(0, 99)},
      {"the entry the end cuts", cutInEntry100, 0, kFirstTable, 100, std::nullopt},
      {"an entry past the end", cutInEntry100, 0, kFirstTable, 169, std::nullopt},
      {"the entry that ends at the end", endOfEntry99, 0, kFirstTable, 99, nextOf(0, 99)},
      {"the entry after it", endOfEntry99, 0, kFirstTable, 100, std::nullopt},
      {"a table that begins at the end", kFirstTable, 0, kFirstTable, 0, std::nullopt},
      {"a table that begins past the end", kFirstTable, 0, kSecondTable, 0, std::nullopt},
      {"a group the package has no room for", kFirstTable + 0x10000, 1, kFirstTable, 0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto source = inMemory(withTables(c.size, {kFirstTable, kSecondTable}));
    const NextBlocks nextBlocks(c.size);
    EXPECT_EQ(nextBlocks.find(*source, c.group, c.tableOffset, c.slot), c.next);
    // Asked again, from the table read once.
    EXPECT_EQ(nextBlocks.find(*source, c.group, c.tableOffset, c.slot), c.next);
  }
}

// Each table is read once, when a chain first needs it: a file cut short after that still
// answers from what was read, and a table first needed after the cut has none of its entries.
TEST(NextBlocks, EachTableIsReadOnceAndAFailedReadLeavesItUnreadable) {
  const testing::TempDir dir;
  const std::filesystem::path path = dir / "package";
  testing::writeBytes(path, withTables(kTwoGroups, {kFirstTable, kSecondTable}));
  std::optional<platform::InputFile> file = platform::InputFile::open(path);
  ASSERT_TRUE(file.has_value());
  const auto source = fileSource(std::move(*file), kTwoGroups);
  const NextBlocks nextBlocks(kTwoGroups);

  EXPECT_EQ(nextBlocks.find(*source, 0, kFirstTable, 7), nextOf(0, 7));
  std::filesystem::resize_file(path, kSecondTable + 100);
  EXPECT_EQ(nextBlocks.find(*source, 0, kFirstTable, 169), nextOf(0, 169));
  // The second table's first entries are still there, but its read came up short.
  EXPECT_EQ(nextBlocks.find(*source, 1, kSecondTable, 0), std::nullopt);
  EXPECT_EQ(nextBlocks.find(*source, 1, kSecondTable, 169), std::nullopt);
}

}  // namespace
}  // namespace zelk
