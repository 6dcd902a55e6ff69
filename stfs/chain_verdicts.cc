#include "stfs/chain_verdicts.h"

namespace zelk {
namespace {

// Every number a block field can hold has a place: 2^24 of them.
constexpr std::uint32_t kBlockNumbers = kLargestBlockNumber + 1;
constexpr std::uint32_t kPageBits = 12;
constexpr std::uint32_t kPageSize = std::uint32_t{1} << kPageBits;

// Memo values: 0 is not yet followed; otherwise the chain's length in blocks, or one of these.
constexpr std::uint32_t kEndless = 0x7FFFFFFF;  // beyond every block count
constexpr std::uint32_t kOnPath = 0x80000000;   // on the walk under way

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
  std::uint32_t beyond = 0;  // the length of the chain from where the walk stopped
  while (package_.holdsBlock(block)) {
    std::uint32_t& memo = memoOf(block);
    if (memo != 0) {
      beyond = memo == kOnPath ? kEndless : memo;
      break;
    }
    memo = kOnPath;
    path_.push_back(block);
    const std::optional<std::uint32_t> next = package_.nextBlockOf(block);
    if (!next) break;
    block = *next;
  }
  // Blocks all distinct, so a length that ends adds up to at most 2^24 and never overflows.
  for (std::size_t i = path_.size(); i-- > 0;) {
    if (beyond != kEndless) ++beyond;
    memoOf(path_[i]) = beyond;
  }
  return beyond;
}

bool ChainVerdicts::readable(std::uint32_t start, std::uint32_t count, bool contiguous) {
  if (count == 0) return true;
  const std::uint32_t last = start + (count - 1);
  if (contiguous && last >= start) return package_.holdsBlock(last);
  // Numbers wider than the package's own fields come only from callers outside the format.
  if (contiguous || start >= kBlockNumbers)
    return chainIsReadable(package_, start, count, contiguous);
  return count <= reachOf(start);
}

}  // namespace zelk
