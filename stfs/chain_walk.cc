/*
 * Walks a chain one bounds-tested block at a time, and builds byte runs on that same walk by
 * joining offsets that touch.
 */
#include "stfs/chain_walk.h"

#include <algorithm>

namespace zelk {

std::optional<std::uint64_t> ChainWalk::nextBlock() {
  // Damage is final, so a caller may keep asking and still get nothing.
  if (remaining_ == 0 || damaged_) return std::nullopt;
  if (started_) {
    if (contiguous_) {
      current_ = current_ + 1;
    } else {
      const std::optional<std::uint32_t> next = package_.nextBlockOf(current_);
      if (!next) {
        damaged_ = true;
        return std::nullopt;
      }
      current_ = *next;
    }
  }
  started_ = true;
  if (!package_.holdsBlock(current_)) {
    damaged_ = true;
    return std::nullopt;
  }
  --remaining_;
  return package_.blockOffset(current_);
}

bool chainIsReadable(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
                     bool contiguous) {
  ChainWalk walk(package, start, count, contiguous);
  while (walk.nextBlock()) {
  }
  return !walk.damaged();
}

std::optional<ByteRun> ChainRuns::next() {
  if (left_ == 0) return std::nullopt;
  // The walk has already counted the pending block and won't yield it again, so it must open this
  // run.
  const std::optional<std::uint64_t> first = pending_ ? pending_ : walk_.nextBlock();
  pending_.reset();
  if (!first) return std::nullopt;
  std::uint64_t length = std::min<std::uint64_t>(left_, kBlockSize);
  left_ -= length;
  while (left_ > 0) {
    const std::optional<std::uint64_t> following = walk_.nextBlock();
    if (!following) break;
    // From 0xB3000 with two blocks joined, 0xB5000 would extend the run; 0xB7000 is kept for the
    // next call.
    if (*following != *first + length) {
      pending_ = following;
      break;
    }
    const std::uint64_t piece = std::min<std::uint64_t>(left_, kBlockSize);
    length += piece;
    left_ -= piece;
  }
  return ByteRun{*first, length};
}

}  // namespace zelk
