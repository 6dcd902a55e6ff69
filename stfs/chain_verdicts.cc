#include "stfs/chain_verdicts.h"

#include <algorithm>
#include <optional>

namespace zelk {
namespace {

// Every number a block field can hold has a place: 2^24 of them.
constexpr std::uint32_t kBlockNumbers = kLargestBlockNumber + 1;
constexpr std::uint32_t kPageBits = 12;
constexpr std::uint32_t kPageSize = std::uint32_t{1} << kPageBits;

// Memo values: 0 is not yet followed; otherwise the chain's length in blocks (at most 2^24), or
// one of these flags with a number beside it.
constexpr std::uint32_t kEndless = 0x40000000;  // with the distinct blocks met before a repeat
constexpr std::uint32_t kOnPath = 0x80000000;   // with its position on the walk under way
constexpr std::uint32_t kCountBits = 0x3FFFFFFF;

}  // namespace

std::uint32_t& ChainVerdicts::memoOf(std::uint32_t block) {
  if (pages_.empty()) pages_.resize(kBlockNumbers / kPageSize);
  std::unique_ptr<std::uint32_t[]>& page = pages_[block >> kPageBits];
  if (!page) page = std::make_unique<std::uint32_t[]>(kPageSize);
  return page[block & (kPageSize - 1)];
}

// Only blocks inside the package are remembered, so that the memory follows what it holds.
std::uint32_t ChainVerdicts::reachOf(std::uint32_t start) {
  path_.clear();
  std::uint32_t block = start;
  std::uint32_t beyond = 0;             // what the block where the walk stopped remembers
  std::optional<std::size_t> loopFrom;  // where on the path the walk came back to itself
  while (package_.holdsBlock(block)) {
    std::uint32_t& memo = memoOf(block);
    if (memo != 0) {
      if ((memo & kOnPath) != 0) {
        loopFrom = memo & ~kOnPath;
      } else {
        beyond = memo;
      }
      break;
    }
    memo = kOnPath | static_cast<std::uint32_t>(path_.size());
    path_.push_back(block);
    const std::optional<std::uint32_t> next = package_.nextBlockOf(block);
    if (!next) break;
    block = *next;
  }
  // Blocks all distinct, so every count adds up to at most 2^24 and never reaches a flag.
  for (std::size_t i = path_.size(); i-- > 0;) {
    if (loopFrom) {
      // A block on the loop meets all of it; one before it, the blocks between as well.
      beyond = kEndless | static_cast<std::uint32_t>(path_.size() - std::min(i, *loopFrom));
    } else {
      ++beyond;  // a length, or the distinct blocks beside kEndless
    }
    memoOf(path_[i]) = beyond;
  }
  return beyond;
}

namespace {

ChainVerdict judged(bool readable) {
  return readable ? ChainVerdict::Whole : ChainVerdict::Unreadable;
}

}  // namespace

ChainVerdict ChainVerdicts::verdict(std::uint32_t start, std::uint32_t count, bool contiguous) {
  if (count == 0) return ChainVerdict::Whole;
  // A contiguous chain counts up, so no block comes twice.
  const std::uint32_t last = start + (count - 1);
  if (contiguous && last >= start) return judged(package_.holdsBlock(last));
  // Numbers wider than the package's own fields come only from callers outside the format.
  if (contiguous || start >= kBlockNumbers) {
    return judged(chainIsReadable(package_, start, count, contiguous));
  }
  const std::uint32_t reach = reachOf(start);
  if ((reach & kEndless) == 0) return judged(count <= reach);
  return count <= (reach & kCountBits) ? ChainVerdict::Whole : ChainVerdict::Looping;
}

}  // namespace zelk
