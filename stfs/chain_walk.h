// Following a chain of blocks: a file's, or the file table's. A contiguous chain counts on from
// its start; a linked one follows the next-block field of each block's hash entry.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/input_file.h"
#include "stfs/stfs_package.h"

namespace zelk {

// The blocks of one chain in chain order, each found and bounds-tested only when asked for: its
// bounds test, then (when another block is asked for) the lookup of the next, so the block after
// the last is never looked up.
class ChainWalk {
 public:
  ChainWalk(const StfsPackage& package, std::uint32_t start, std::uint32_t count, bool contiguous)
      : package_(package), current_(start), remaining_(count), contiguous_(contiguous) {}

  // The offset within the package of the next block, or nothing once `count` blocks have been
  // yielded or when the chain leaves the package (then damaged() is true).
  std::optional<std::uint64_t> nextBlock();
  bool damaged() const { return damaged_; }

 private:
  const StfsPackage& package_;
  std::uint32_t current_;
  std::uint32_t remaining_;
  bool contiguous_;
  bool started_ = false;
  bool damaged_ = false;
};

// True when every block and hash entry the chain needs lies inside the package. Reads no data
// block; follows the chain block by block, so its cost is its count (chain_verdicts.h answers for
// many chains at the cost of the package instead).
bool chainIsReadable(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
                     bool contiguous);

// A stretch of the package, in chain order: what a writer copies with one copy.
using ByteRun = platform::FileRun;

// A file's contents as runs of bytes that lie next to each other in the package, in chain order
// and cut at `keepBytes`. A file keeps only `size` bytes of its blocks, so a looping chain of 2^24
// blocks costs no more than its size. On a damaged chain the runs simply end where the chain
// leaves the package.
class ChainRuns {
 public:
  ChainRuns(const StfsPackage& package, std::uint32_t start, std::uint32_t count, bool contiguous,
            std::uint64_t keepBytes)
      : walk_(package, start, count, contiguous), left_(keepBytes) {}

  std::optional<ByteRun> next();
  bool damaged() const { return walk_.damaged(); }

 private:
  ChainWalk walk_;
  std::uint64_t left_;
  std::optional<std::uint64_t> pending_;  // a block found while extending the previous run
};

}  // namespace zelk
