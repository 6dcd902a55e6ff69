/*
 * Checks what loading a package decides and what can be read from it afterwards. Images built in
 * memory go through loadPackage from a temporary file and through oracle::loadBytes from memory,
 * and the fixture holds both routes to the same verdict. The HeaderFields tests take the memory
 * route alone, since they look at how bytes turn into numbers. The last test opens a built
 * package, shrinks the file under it and compares what still reads with the whole image and with a
 * package loaded from the shorter bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "builder/package_builder.h"
#include "stfs/chain_walk.h"
#include "stfs/file_table.h"
#include "stfs/stfs_package.h"
#include "tests/support/reader_oracle.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTooSmall = "file too small";
constexpr std::string_view kNotStfs = "not an Xbox 360 package (STFS)";

// Zeros apart from `start`, copied in at `at`. Whatever of `start` would pass the end is dropped,
// so a size shorter than the text is no error.
Bytes imageOf(std::size_t size, std::string_view start, std::size_t at = 0) {
  Bytes bytes(size, 0);
  for (std::size_t i = 0; i < start.size() && at + i < size; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(start[i]);
  }
  return bytes;
}

// Overwrites from `at` on and does not grow the vector: `at` plus the number of values must stay
// within its size.
void put(Bytes& bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
  for (std::uint8_t value : values) bytes[at++] = value;
}

void putBigEndian32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  put(bytes, at,
      {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
       static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// The names of the entries, each with its index, in list order.
std::vector<std::pair<std::int32_t, std::string>> indexedNames(std::span<const FileEntry> list) {
  std::vector<std::pair<std::int32_t, std::string>> names(list.size());
  std::ranges::transform(list, names.begin(), [](const FileEntry& entry) {
    return std::pair<std::int32_t, std::string>(entry.index, entry.name);
  });
  return names;
}

StfsPackage accepted(const Bytes& bytes) {
  LoadOutcome outcome = oracle::loadBytes(bytes);
  EXPECT_EQ(outcome.status, LoadStatus::Accepted) << outcome.reason;
  return *outcome.package;
}

class LoadPackage : public ::testing::Test {
 protected:
  // Loaded from a file; the same bytes loaded from memory must meet the same verdict.
  LoadOutcome loadBytes(const Bytes& bytes) {
    // The name is fixed: AFileCutShortAfterOpeningReadsNoBytesPastTheCut shrinks the file through
    // this same path.
    const auto path = dir_ / "package";
    testing::writeBytes(path, bytes);
    LoadOutcome outcome = loadPackage(path);
    const LoadOutcome inMemory = oracle::loadBytes(bytes);
    EXPECT_EQ(inMemory.status, outcome.status);
    EXPECT_EQ(inMemory.reason, outcome.reason);
    EXPECT_EQ(inMemory.package.has_value(), outcome.status == LoadStatus::Accepted);
    EXPECT_EQ(outcome.package.has_value(), outcome.status == LoadStatus::Accepted);
    return outcome;
  }
  testing::TempDir dir_;
};

TEST_F(LoadPackage, MissingFileIsNotOpened) {
  const LoadOutcome outcome = loadPackage(dir_ / "absent");
  EXPECT_EQ(outcome.status, LoadStatus::NotOpened);
  EXPECT_TRUE(outcome.reason.empty());
}

// The limit is 4096 bytes: 4095 with a good magic are refused and 4096 accepted. 100 bytes of ABCD
// fail both tests and must report the size, which shows the order.
TEST_F(LoadPackage, SizeTestComesBeforeTheMagicTest) {
  struct Case {
    const char* what;
    Bytes bytes;
    LoadStatus status;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"empty file", {}, LoadStatus::Rejected, kTooSmall},
      {"100 bytes, LIVE", imageOf(100, "LIVE"), LoadStatus::Rejected, kTooSmall},
      {"100 bytes, 41 42 43 44", imageOf(100, "ABCD"), LoadStatus::Rejected, kTooSmall},
      {"4095 bytes, LIVE", imageOf(4095, "LIVE"), LoadStatus::Rejected, kTooSmall},
      {"4095 bytes, CON", imageOf(4095, "CON "), LoadStatus::Rejected, kTooSmall},
      {"4096 bytes, LIVE", imageOf(4096, "LIVE"), LoadStatus::Accepted, ""},
      {"4096 bytes, 41 42 43 44", imageOf(4096, "ABCD"), LoadStatus::Rejected, kNotStfs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LoadOutcome outcome = loadBytes(c.bytes);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.reason, c.reason);
  }
}

// 8192 bytes are past the size limit, so the magic alone decides. The zero fill supplies the
// missing byte of PIR, which becomes 50 49 52 00.
TEST_F(LoadPackage, MagicIsExactAndAtOffsetZero) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
  };
  using namespace std::string_view_literals;
  const std::vector<Case> cases = {
      {"CON ", imageOf(8192, "CON "), true},
      {"LIVE", imageOf(8192, "LIVE"), true},
      {"PIRS", imageOf(8192, "PIRS"), true},
      {"63 6F 6E 20", imageOf(8192, "con "), false},
      {"4C 69 76 65", imageOf(8192, "Live"), false},
      {"43 4F 4E 00", imageOf(8192, "CON\0"sv), false},
      {"PIR", imageOf(8192, "PIR"), false},
      {"magic at offset 4", imageOf(8192, "LIVE", 4), false},
      {"zeros", imageOf(8192, ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LoadOutcome outcome = loadBytes(c.bytes);
    if (c.accepted) {
      EXPECT_EQ(outcome.status, LoadStatus::Accepted);
      EXPECT_TRUE(outcome.reason.empty());
    } else {
      EXPECT_EQ(outcome.status, LoadStatus::Rejected);
      EXPECT_EQ(outcome.reason, kNotStfs);
    }
  }
}

TEST_F(LoadPackage, AFileStaysOnDiskAndReadsAsItsBytes) {
  builder::PackagePlan plan = builder::livePackage();
  plan.entries.push_back(builder::file("big", builder::patternBytes(5 * 1024 * 1024 + 123, 9)));
  Bytes bytes = builder::buildPackage(plan);
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7});  // a length that is no multiple of a block
  ASSERT_GT(bytes.size(), 5u * 1024 * 1024);

  const LoadOutcome outcome = loadBytes(bytes);
  ASSERT_EQ(outcome.status, LoadStatus::Accepted);
  EXPECT_TRUE(std::holds_alternative<PackageOnDisk>(outcome.package->source().copyOrigin()));
  EXPECT_EQ(outcome.package->size(), bytes.size());
  Bytes read(bytes.size());
  EXPECT_TRUE(outcome.package->source().read(0, read));
  EXPECT_EQ(read, bytes);
  // Nothing past the length the file had: one byte more is refused whole.
  Bytes oneMore(2);
  EXPECT_FALSE(outcome.package->source().read(bytes.size() - 1, oneMore));
}

TEST(HeaderFields, EachIsReadFromItsOwnBytesInItsOwnOrder) {
  Bytes bytes = imageOf(4096, "CON ");
  // Fields packed as they are in a package, neighbours set so that a wrong width shows.
  put(bytes, 0x33F, {0xFF, 0x00, 0x00, 0xAD, 0x0E, 0xFF});  // headerSize at 0x340
  put(bytes, 0x35F, {0xFF, 0x12, 0x34, 0x56, 0x78, 0xFF});  // titleId at 0x360
  // The block count and number are little-endian, unlike the two fields above: 01 02 is 0x0201 =
  // 513 and the three bytes 01 02 03 are 0x030201 = 197121. The 02 before them, at 0x37B, is
  // blockSeparation, and 0xFF stands on either side.
  put(bytes, 0x37A, {0xFF, 0x02, 0x01, 0x02, 0x01, 0x02, 0x03, 0xFF});

  const StfsPackage package = accepted(bytes);
  EXPECT_EQ(package.header().headerSize, 0xAD0Eu);
  EXPECT_EQ(package.header().titleId, 0x12345678u);
  EXPECT_EQ(package.header().blockSeparation, 0x02);
  EXPECT_EQ(package.header().fileTableBlockCount, 513u);
  EXPECT_EQ(package.header().fileTableBlockNumber, 197121u);
  EXPECT_EQ(package.size(), 4096u);
}

// Rounding goes up to a multiple of 4096 and leaves exact multiples alone: 0x971A gives 0xA000,
// and so does 0xA000. The image stays 4096 bytes long throughout, so a header size that points
// past the end of the file does not stop the load.
TEST(HeaderFields, FirstBlockOffsetRoundsHeaderSizeUpToABlock) {
  struct Case {
    std::uint32_t headerSize;
    std::uint64_t firstBlockOffset;
  };
  const std::vector<Case> cases = {
      {0, 0},
      {1, 4096},
      {4096, 4096},
      {4097, 8192},
      {0x971A, 0xA000},
      {0xA000, 0xA000},
      {0x9001, 0xA000},
      {0xFFFFF000, 0xFFFFF000},
      // Past 2^32 rather than wrapping to 0, which would put the blocks inside the header.
      {0xFFFFF001, 0x100000000},
      {0xFFFFFFFF, 0x100000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "headerSize " << std::hex << c.headerSize);
    Bytes bytes = imageOf(4096, "LIVE");
    putBigEndian32(bytes, 0x340, c.headerSize);
    const StfsPackage package = accepted(bytes);
    EXPECT_EQ(package.header().headerSize, c.headerSize);
    EXPECT_EQ(package.header().firstBlockOffset, c.firstBlockOffset);
  }
}

// Bit 0 alone counts: 0xFE has it clear and gives 1, 0xFF has it set and gives 0, the other seven
// bits being the same.
TEST(HeaderFields, TableShiftIsTheComplementOfBitZero) {
  struct Case {
    std::uint8_t blockSeparation;
    std::int32_t tableShift;
  };
  const std::vector<Case> cases = {{0, 1}, {1, 0}, {2, 1}, {3, 0}, {0xFE, 1}, {0xFF, 0}};
  for (const Case& c : cases) {
    // As an int, because a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(::testing::Message() << "blockSeparation " << int{c.blockSeparation});
    Bytes bytes = imageOf(4096, "LIVE");
    bytes[0x37B] = c.blockSeparation;
    const StfsPackage package = accepted(bytes);
    EXPECT_EQ(package.header().blockSeparation, c.blockSeparation);
    EXPECT_EQ(package.header().tableShift, c.tableShift);
  }
}

// A file's bytes read to their end with `keep` as the size, and whether they all came.
struct FileBytes {
  bool readable = false;
  Bytes bytes;
  bool operator==(const FileBytes&) const = default;
};

FileBytes contentsOf(const StfsPackage& package, const FileEntry& entry) {
  FileBytes file;
  file.readable = chainIsReadable(package, entry.startBlock, entry.blockCount, entry.contiguous);
  ChainRuns runs(package, entry.startBlock, entry.blockCount, entry.contiguous, entry.size);
  while (file.readable) {
    const auto run = runs.next();
    if (!run) break;
    const std::size_t held = file.bytes.size();
    // The buffer grows first and the span is made after, since growing may move the bytes; the
    // read then fills just the new tail.
    file.bytes.resize(held + run->length);
    file.readable = package.source().read(run->offset, std::span(file.bytes).subspan(held));
  }
  // The loop ends the same way whether the file is complete or its chain broke, so damaged() has
  // to be asked once the runs have ended.
  file.readable = file.readable && !runs.damaged();
  // Bytes from runs before the failure are dropped, so that all unreadable files compare equal.
  if (!file.readable) file.bytes.clear();
  return file;
}

// A package file cut short after it was opened: its length as bounds tests see it stays, but
// what lay past the cut no longer comes. What the shorter file holds whole reads as before, and
// nothing reads bytes that are not there.
TEST_F(LoadPackage, AFileCutShortAfterOpeningReadsNoBytesPastTheCut) {
  builder::PackagePlan plan = builder::conPackage();
  // The chains differ in layout and length: 300 blocks and 5 bytes take 301 blocks, more than the
  // 170 one hash table covers, and 9000 bytes take 3 with the last part full.
  plan.entries = {builder::directory("d"),
                  builder::file("linked", builder::patternBytes(std::size_t{300} * 4096 + 5, 1), 0,
                                builder::ChainLayout::Linked),
                  builder::file("scattered", builder::patternBytes(std::size_t{40} * 4096, 2), 0,
                                builder::ChainLayout::Scattered),
                  builder::file("last", builder::patternBytes(9000, 3))};
  const Bytes bytes = builder::buildPackage(plan);
  const StfsPackage whole = accepted(bytes);
  const auto wholeTable = readFileTable(whole);
  ASSERT_TRUE(wholeTable);
  // The full size is the control, with nothing cut. 70000 is 17 blocks of 4096 and 368 bytes, so
  // that cut falls inside a block.
  for (const std::size_t cut :
       {bytes.size(), bytes.size() / 2, bytes.size() - 100, std::size_t{70000}}) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut << " of " << bytes.size());
    // The same prefix opened as a package of its own shows what the cut leaves readable.
    const StfsPackage shorter =
        accepted(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    const auto shorterTable = readFileTable(shorter);

    // Loaded anew for each cut: loadBytes writes the full image again after the previous pass
    // shrank it.
    const LoadOutcome outcome = loadBytes(bytes);
    ASSERT_EQ(outcome.status, LoadStatus::Accepted);
    std::filesystem::resize_file(dir_ / "package", cut);
    const auto table = readFileTable(*outcome.package);
    ASSERT_EQ(table.has_value(), shorterTable.has_value());
    if (!table) continue;
    // Equal lists make index i mean the same file in both, which the comparison with `whole` below
    // needs.
    ASSERT_EQ(indexedNames(*table), indexedNames(*wholeTable));
    for (std::size_t i = 0; i < table->size(); ++i) {
      SCOPED_TRACE((*table)[i].name);
      if ((*table)[i].isDirectory) continue;
      const FileBytes read = contentsOf(*outcome.package, (*table)[i]);
      // One direction: what still reads must be the right bytes. A failed read is allowed here, as
      // the file may lie past the cut.
      if (read.readable) {
        EXPECT_EQ(read, contentsOf(whole, (*wholeTable)[i]));
      }
      // The other direction: a file the shorter package can give in full must not be lost by the
      // package opened before the cut.
      if (contentsOf(shorter, (*shorterTable)[i]).readable) {
        EXPECT_TRUE(read.readable);
      }
    }
  }
}

}  // namespace
}  // namespace zelk
