/*
 * Keeps the levels of bits in step and searches them. Setting or clearing a block starts at level
 * 0 and climbs only while a word turns from zero to nonzero or back. A search climbs past empty
 * words and comes down on the lowest set bit, which works only while each upper bit agrees with
 * its word.
 */
#include "verify/block_bits.h"

#include <bit>

namespace zelk {
namespace {

constexpr std::uint64_t kWordBits = 64;

std::uint64_t wordsFor(std::uint64_t bits) { return (bits + kWordBits - 1) / kWordBits; }

std::uint64_t bitOf(std::uint64_t index) { return std::uint64_t{1} << (index % kWordBits); }

}  // namespace

BlockBits::BlockBits(std::uint32_t size) : size_(size) {
  std::uint64_t words = wordsFor(size);
  // The body runs at least once, so size 0 still gets a level 0, with no words. Size 4097 gives
  // levels of 65, 2 and 1 words.
  do {
    levels_.emplace_back(words, 0);
    words = wordsFor(words);
  } while (levels_.back().size() > 1);
}

std::uint64_t BlockBits::bytesFor(std::uint32_t size) {
  std::uint64_t bytes = 0;
  std::uint64_t words = wordsFor(size);
  do {
    bytes += words * sizeof(std::uint64_t);
    if (words <= 1) break;
    words = wordsFor(words);
  } while (true);
  return bytes;
}

bool BlockBits::test(std::uint32_t block) const {
  return block < size_ && (levels_[0][block / kWordBits] & bitOf(block)) != 0;
}

// A word that was zero tells the level above that it no longer is, and so on up.
void BlockBits::set(std::uint32_t block) {
  if (test(block) || block >= size_) return;
  ++count_;
  std::uint64_t index = block;
  for (std::vector<std::uint64_t>& level : levels_) {
    std::uint64_t& word = level[index / kWordBits];
    const bool wasEmpty = word == 0;
    word |= bitOf(index);
    if (!wasEmpty) return;
    index /= kWordBits;
  }
}

void BlockBits::reset(std::uint32_t block) {
  if (!test(block)) return;
  --count_;
  std::uint64_t index = block;
  for (std::vector<std::uint64_t>& level : levels_) {
    std::uint64_t& word = level[index / kWordBits];
    word &= ~bitOf(index);
    // Other blocks remain in this word, so the bit above it must stay set.
    if (word != 0) return;
    index /= kWordBits;
  }
}

// The word holding `from` first; past it, the level above names the next word that is not zero.
std::optional<std::uint64_t> BlockBits::firstFrom(std::size_t level, std::uint64_t from) const {
  const std::vector<std::uint64_t>& words = levels_[level];
  const std::uint64_t at = from / kWordBits;
  if (at >= words.size()) return std::nullopt;
  // Drops the bits below `from`: for 70, word 1 keeps bits 6 to 63.
  const std::uint64_t here = words[at] & ~(bitOf(from) - 1);
  if (here != 0) return at * kWordBits + static_cast<std::uint64_t>(std::countr_zero(here));
  if (level + 1 == levels_.size()) return std::nullopt;
  const std::optional<std::uint64_t> word = firstFrom(level + 1, at + 1);
  if (!word) return std::nullopt;
  // The bit found above means this word is not zero, so its trailing zeros number at most 63.
  return *word * kWordBits + static_cast<std::uint64_t>(std::countr_zero(words[*word]));
}

std::optional<std::uint32_t> BlockBits::firstIn(std::uint32_t from, std::uint32_t end) const {
  if (from >= end || from >= size_) return std::nullopt;
  const std::optional<std::uint64_t> found = firstFrom(0, from);
  // The search does not know `end`, so a hit at or past it is dropped here.
  if (!found || *found >= end) return std::nullopt;
  return static_cast<std::uint32_t>(*found);
}

}  // namespace zelk
