/*
 * Runs the same mixed sets, resets and searches on the bits and on a std::set, comparing
 * membership and count after every step, then checks one search across millions of empty blocks by
 * hand-picked values.
 */
#include "verify/block_bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>

#include "tests/support/same_every_run.h"

namespace zelk {
namespace {

std::optional<std::uint32_t> firstInSet(const std::set<std::uint32_t>& set, std::uint32_t from,
                                        std::uint32_t end) {
  const auto found = set.lower_bound(from);
  if (found == set.end() || *found >= end) return std::nullopt;
  return *found;
}

// Sizes about the word and level boundaries, and searches across long empty stretches, against a
// plain set.
TEST(BlockBits, AnswersAsAPlainSet) {
  testing::SameEveryRun random(23);
  for (const std::uint32_t size : {0u, 1u, 63u, 64u, 65u, 4095u, 4096u, 4097u, 300000u}) {
    SCOPED_TRACE(size);
    BlockBits bits(size);
    std::set<std::uint32_t> set;
    // Three block numbers past the last one are drawn too, where set and reset must change nothing
    // and test must say no.
    const std::uint32_t range = size + 3;
    for (int step = 0; step < 4000; ++step) {
      const std::uint32_t block = random() % range;
      switch (random() % 4) {
        case 0:
          bits.set(block);
          if (block < size) set.insert(block);
          break;
        case 1:
          bits.reset(block);
          set.erase(block);
          break;
        default: {
          // `end` may equal `block`, an empty range, or lie well past the size.
          const std::uint32_t end = block + random() % (range + 1);
          ASSERT_EQ(bits.firstIn(block, end), firstInSet(set, block, end))
              << block << " to " << end;
        }
      }
      ASSERT_EQ(bits.test(block), set.contains(block));
      ASSERT_EQ(bits.count(), set.size());
    }
    // The upper levels add about a 64th; the 64 bytes cover rounding up to whole words, as size 1
    // takes 8 bytes while size / 8 is 0.
    EXPECT_LE(BlockBits::bytesFor(size), size / 8 * 102 / 100 + 64);
  }
}

TEST(BlockBits, FindsTheOneBlockFarAhead) {
  BlockBits bits(4913000);
  bits.set(4912999);
  EXPECT_EQ(bits.firstIn(0, 4913000), 4912999u);
  EXPECT_EQ(bits.firstIn(0, 4912999), std::nullopt);
  bits.set(7);
  EXPECT_EQ(bits.firstIn(0, 4913000), 7u);
  EXPECT_EQ(bits.firstIn(8, 4913000), 4912999u);
  // Empties the block's word on each level below the top, so the bits above must clear too.
  bits.reset(4912999);
  EXPECT_EQ(bits.firstIn(8, 4913000), std::nullopt);
  EXPECT_EQ(bits.count(), 1u);
}

}  // namespace
}  // namespace zelk
