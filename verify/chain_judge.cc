#include "verify/chain_judge.h"

#include <algorithm>

#include "verify/block_words.h"

namespace zelk {
namespace {

using namespace block_word;

std::uint32_t stateOf(std::uint32_t word) { return word & kStateMask; }

std::uint32_t judgedWord(std::uint32_t word, ChainState state, std::uint32_t block) {
  return (word & (kGood | kNextReadable | kReferenced)) | kJudged |
         (static_cast<std::uint32_t>(state) << kEventShift) | (block & kBlockMask);
}

}  // namespace

ChainJudge::ChainJudge(std::vector<std::uint32_t> words, std::uint32_t allocatedBlocks)
    : words_(std::move(words)),
      allocated_(allocatedBlocks),
      held_(static_cast<std::uint32_t>(words_.size())),
      bad_(held_),
      unclaimedBad_(held_) {
  for (std::uint32_t block = 0; block < held_; ++block) {
    if ((words_[block] & kGood) != 0) continue;
    bad_.set(block);
    unclaimedBad_.set(block);
  }
}

// The allocated count bounds what the tree vouches for, so a block at or above it is damaged
// wherever it lies; below it, a block that is not held lies outside the package.
ChainState ChainJudge::outsideState(std::uint32_t block) const {
  return block >= allocated_ ? ChainState::Damaged : ChainState::Unreadable;
}

void ChainJudge::cover(std::uint32_t start, std::uint32_t count, bool contiguous) {
  if (count == 0) return;
  if (contiguous) {
    const auto end =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + count, held_));
    for (auto bad = unclaimedBad_.firstIn(start, end); bad;
         bad = unclaimedBad_.firstIn(*bad + 1, end)) {
      unclaimedBad_.reset(*bad);
    }
    return;
  }
  // A block already reached has had everything after it reached too.
  std::uint32_t block = start;
  while (block < held_ && (words_[block] & kReferenced) == 0) {
    words_[block] |= kReferenced;
    unclaimedBad_.reset(block);
    if ((words_[block] & kNextReadable) == 0) break;
    block = words_[block] & kBlockMask;
  }
}

ChainCheck ChainJudge::judge(std::uint32_t start, std::uint32_t count, bool contiguous) {
  if (count == 0) return {};
  if (contiguous) {
    const std::uint64_t end = std::uint64_t{start} + count;
    const auto heldEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, held_));
    if (const auto bad = bad_.firstIn(start, heldEnd)) return {ChainState::Damaged, *bad};
    if (end <= held_) return {};
    const std::uint32_t outside = std::max(start, held_);
    return {outsideState(outside), outside};
  }
  const Event event = eventFrom(start);
  if (event.state == ChainState::Ok || event.distance >= count) return {};
  return {event.state, event.block};
}

ChainJudge::Event ChainJudge::eventFrom(std::uint32_t start) {
  if (start >= held_) return {0, outsideState(start), start};
  const std::uint32_t word = words_[start];
  if ((word & kGood) == 0) return {0, ChainState::Damaged, start};
  if (distances_.empty()) distances_.assign(held_, 0);
  if (stateOf(word) != kJudged) return walkFrom(start);
  return {distances_[start], static_cast<ChainState>((word & kEventMask) >> kEventShift),
          word & kBlockMask};
}

// Two passes along the same blocks: the first finds where the walk stops (a block outside, a
// bad one, one already judged, or one on this walk: a loop) and numbers the blocks on the way;
// the second, knowing that, gives each of them its event. Only the blocks' own words are used,
// so that a walk of millions of blocks takes no memory of its own.
ChainJudge::Event ChainJudge::walkFrom(std::uint32_t start) {
  std::uint32_t length = 0;
  Event stop;
  bool loops = false;
  std::uint32_t loopFrom = 0;
  for (std::uint32_t block = start;;) {
    if (block >= held_) {
      stop = {0, outsideState(block), block};
      break;
    }
    const std::uint32_t word = words_[block];
    if ((word & kGood) == 0) {
      stop = {0, ChainState::Damaged, block};
      break;
    }
    if (stateOf(word) == kJudged) {
      stop = {distances_[block], static_cast<ChainState>((word & kEventMask) >> kEventShift),
              word & kBlockMask};
      break;
    }
    if (stateOf(word) == kOnPath) {
      loops = true;
      loopFrom = distances_[block];
      stop = {0, ChainState::Looping, block};
      break;
    }
    words_[block] = (word & ~kStateMask) | kOnPath;
    distances_[block] = length++;
    if ((word & kNextReadable) == 0) {
      stop = {0, ChainState::Unreadable, block};  // met on the step after this block
      break;
    }
    block = word & kBlockMask;
  }
  std::uint32_t block = start;
  for (std::uint32_t position = 0; position < length; ++position) {
    const std::uint32_t word = words_[block];
    Event event{length - position + stop.distance, stop.state, stop.block};
    // On the loop, a block's chain comes back to itself; before it, to where the loop begins.
    if (loops && position >= loopFrom) event = {length - loopFrom, ChainState::Looping, block};
    words_[block] = judgedWord(word, event.state, event.block);
    distances_[block] = event.distance;
    block = word & kBlockMask;
  }
  return eventFrom(start);
}

ChainsJudged judgeChains(std::vector<std::uint32_t> words, std::uint32_t allocatedBlocks,
                         const PackageHeader& header, std::span<const FileEntry> entries) {
  ChainJudge judge(std::move(words), allocatedBlocks);
  // The table is always a linked chain, whatever the package claims, as extraction reads it.
  judge.cover(header.fileTableBlockNumber, header.fileTableBlockCount, false);
  for (const FileEntry& entry : entries) {
    if (!entry.isDirectory) judge.cover(entry.startBlock, entry.blockCount, entry.contiguous);
  }
  ChainsJudged judged;
  judged.files.reserve(static_cast<std::size_t>(std::count_if(
      entries.begin(), entries.end(), [](const FileEntry& entry) { return !entry.isDirectory; })));
  judged.fileTable = judge.judge(header.fileTableBlockNumber, header.fileTableBlockCount, false);
  for (const FileEntry& entry : entries) {
    if (entry.isDirectory) continue;
    judged.files.push_back({static_cast<std::size_t>(entry.index),
                            judge.judge(entry.startBlock, entry.blockCount, entry.contiguous)});
  }
  judged.unreferencedBad = judge.unreferencedBad();
  return judged;
}

}  // namespace zelk
