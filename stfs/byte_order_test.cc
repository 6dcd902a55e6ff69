/*
 * Checks the readers against one table of expected values and the bounds predicate against another
 * of edge cases. Each reader is wrapped to a common signature and listed with its width and
 * expected result, and the first three tests loop over that list, so a reader added there gets the
 * order, end-of-buffer and huge-offset checks together. The last test calls fitsInside directly.
 */
#include "stfs/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace zelk {
namespace {

constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint64_t>::max();

// Every reader seen through one signature, so that order, width and bounds are tested alike.
using Reader = std::optional<std::uint64_t> (*)(ByteView, std::uint64_t);

// Taking the reader as a template argument makes each instantiation a plain function whose address
// converts to Reader, whatever width the reader itself returns.
template <auto read>
std::optional<std::uint64_t> widened(ByteView bytes, std::uint64_t offset) {
  const auto value = read(bytes, offset);
  if (!value) return std::nullopt;
  return std::uint64_t{*value};
}

struct ReaderCase {
  const char* name;
  Reader read;
  unsigned width;
  std::uint64_t valueAtOffset1;  // read from kSample at offset 1
};

// High bits set in every byte, so a sign extension or a lost high byte shows.
constexpr std::array<std::uint8_t, 6> kSample = {0x00, 0x81, 0xF2, 0x93, 0xA4, 0xB5};

const std::vector<ReaderCase> kReaders = {
    {"read8", widened<read8>, 1, 0x81},           {"read16be", widened<read16be>, 2, 0x81F2},
    {"read16le", widened<read16le>, 2, 0xF281},   {"read24be", widened<read24be>, 3, 0x81F293},
    {"read24le", widened<read24le>, 3, 0x93F281}, {"read32be", widened<read32be>, 4, 0x81F293A4},
};

TEST(ByteOrder, EachReaderAssemblesItsWidthInItsOrder) {
  for (const ReaderCase& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    // Offset 1 skips the leading 0x00, so a reader that ignored its offset would give a different
    // value.
    EXPECT_EQ(reader.read(kSample, 1), reader.valueAtOffset1);
  }
}

TEST(ByteOrder, FieldEndingAtTheLastByteIsReadAndOneByteShortIsNot) {
  for (const ReaderCase& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    const ByteView bytes(kSample);
    // For a width of 3 this is 6 - 3 = 3: bytes 3 to 5 are read, while offset 4 would need a byte
    // 6.
    const std::uint64_t lastFit = bytes.size() - reader.width;
    EXPECT_TRUE(reader.read(bytes, lastFit).has_value());
    EXPECT_EQ(reader.read(bytes, lastFit + 1), std::nullopt);
    // A view one byte shorter than the field fails even at offset 0; for read8 that view is
    // already empty.
    EXPECT_EQ(reader.read(bytes.first(reader.width - 1), 0), std::nullopt);
    EXPECT_EQ(reader.read(bytes.first(0), 0), std::nullopt);
  }
}

TEST(ByteOrder, OffsetsNearTheTopOfTheRangeDoNotWrapIntoTheBuffer) {
  for (const ReaderCase& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    // offset + width wraps to a small number for all but the last of these.
    for (std::uint64_t back = 0; back < reader.width; ++back) {
      EXPECT_EQ(reader.read(kSample, kMaxOffset - back), std::nullopt) << "2^64 - 1 - " << back;
    }
    EXPECT_EQ(reader.read(kSample, kMaxOffset - reader.width), std::nullopt);
    // Cut to 32 bits this offset would be 0, and the read would wrongly succeed.
    EXPECT_EQ(reader.read(kSample, std::uint64_t{1} << 32), std::nullopt);
  }
}

TEST(ByteOrder, FitsInsideTable) {
  struct Case {
    std::uint64_t size, offset, length;
    bool fits;
  };
  // An offset equal to the size fits only with length 0. For size 10, offset 2^64 - 1 and length
  // 2, a wrapped sum would be 1 and pass a plain comparison with the size, so that row must be
  // false.
  const std::vector<Case> cases = {
      {10, 0, 10, true},
      {10, 6, 4, true},
      {10, 7, 4, false},
      {10, 10, 0, true},
      {10, 11, 0, false},
      {0, 0, 0, true},
      {0, 0, 1, false},
      {10, 0, kMaxOffset, false},
      {10, kMaxOffset, 2, false},
      {10, kMaxOffset - 1, 4, false},
      {kMaxOffset, kMaxOffset, 0, true},
      {kMaxOffset, kMaxOffset, 1, false},
      {kMaxOffset, 1, kMaxOffset, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "size " << c.size << " offset " << c.offset << " length " << c.length);
    EXPECT_EQ(fitsInside(c.size, c.offset, c.length), c.fits);
  }
}

}  // namespace
}  // namespace zelk
