// A set of block numbers that answers "the first one at or after n, below m" in a few steps
// whatever the distance: one bit a block, and above them a bit for each word below that is not
// zero, level on level, so that a search skips an empty stretch a word of words at a time. A
// table of millions of chains over millions of blocks then costs a few steps a chain.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zelk {

class BlockBits {
 public:
  // Blocks 0 to size - 1, none in the set.
  explicit BlockBits(std::uint32_t size);

  void set(std::uint32_t block);
  void reset(std::uint32_t block);
  bool test(std::uint32_t block) const;
  // The first block of the set in [from, end); nothing when there is none.
  std::optional<std::uint32_t> firstIn(std::uint32_t from, std::uint32_t end) const;
  std::uint64_t count() const { return count_; }

  // What the set holds in memory for `size` blocks, at most.
  static std::uint64_t bytesFor(std::uint32_t size);

 private:
  std::optional<std::uint64_t> firstFrom(std::size_t level, std::uint64_t from) const;

  std::uint32_t size_;
  std::uint64_t count_ = 0;
  // levels_[0] the blocks' bits; a bit of levels_[k + 1] for each word of levels_[k], set when
  // that word is not zero. The last level is one word.
  std::vector<std::vector<std::uint64_t>> levels_;
};

}  // namespace zelk
