// Whether file chains can be read whole, for every file of a package together, at a cost bounded
// by what the package holds rather than by what its entries claim.
//
// A contiguous chain is readable when its last block is, since blocks lie in the order of their
// numbers. A linked chain is followed once from each block and no further than the package
// takes it: the chain from a block is as long as the blocks it reaches before one lies outside or
// has its hash entry outside, and endless once a block repeats (then it remembers how many
// distinct blocks come before the repeat, so a chain that loops within its count can be told
// from one that ends before it comes round). Each block remembers that length, so a later chain
// that reaches it stops there: all the verdicts of a run together follow
// each block at most once, plus one look per entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stfs/chain_walk.h"
#include "stfs/stfs_package.h"

namespace zelk {

// What reading a chain of `count` blocks meets.
enum class ChainVerdict : std::uint8_t {
  Unreadable,  // a block, or a hash entry it needs, lies outside the package
  Whole,       // every block readable, none twice
  Looping,     // every block readable, but the chain comes back to a block it has read
};

class ChainVerdicts {
 public:
  explicit ChainVerdicts(const StfsPackage& package) : package_(package) {}

  ChainVerdict verdict(std::uint32_t start, std::uint32_t count, bool contiguous);
  // What chainIsReadable answers for the same chain.
  bool readable(std::uint32_t start, std::uint32_t count, bool contiguous) {
    return verdict(start, count, contiguous) != ChainVerdict::Unreadable;
  }

 private:
  // How many blocks the linked chain from `start` can have, every one readable; or, when it
  // never ends, kEndless with the number of distinct blocks it meets before one repeats.
  std::uint32_t reachOf(std::uint32_t start);
  std::uint32_t& memoOf(std::uint32_t block);

  const StfsPackage& package_;
  // Four bytes per block number, in pages made when a block of theirs is first followed, so that
  // only the blocks a package's chains reach cost memory.
  std::vector<std::unique_ptr<std::uint32_t[]>> pages_;
  std::vector<std::uint32_t> path_;  // the blocks of the walk under way
};

}  // namespace zelk
