// Block addressing through the level-0 hash tables, and chain reading.
#include <algorithm>

#include "stfs/byte_order.h"
#include "stfs/stfs_package.h"

namespace zelk {
namespace {

constexpr std::uint32_t kBlocksPerGroup = 170;         // data blocks per level-0 table
constexpr std::uint32_t kBlocksPerSuperGroup = 28900;  // data blocks per level-1 table
constexpr std::uint64_t kHashEntrySize = 24;
constexpr std::uint64_t kNextBlockFieldOffset = 21;

}  // namespace

std::uint64_t StfsPackage::backingBlockNumber(std::uint32_t dataBlock) const {
  const std::uint64_t n = dataBlock;
  const std::uint64_t tablePlacesFromGroups = n / kBlocksPerGroup + 1;
  std::uint64_t tablePlacesAbove = 0;
  if (n >= kBlocksPerSuperGroup) {
    tablePlacesAbove = n / kBlocksPerSuperGroup + 2;
  } else if (n >= kBlocksPerGroup) {
    tablePlacesAbove = 1;
  }
  return n + ((tablePlacesFromGroups + tablePlacesAbove) << tableShift);
}

std::uint64_t StfsPackage::hashEntryOffset(std::uint32_t dataBlock) const {
  const std::uint64_t n = dataBlock;
  const std::uint64_t group = n / kBlocksPerGroup;
  const std::uint64_t blocksPerGroupWithTable = 171 + static_cast<std::uint64_t>(tableShift);
  std::uint64_t tableBlock = 0;
  if (n >= kBlocksPerSuperGroup) {
    tableBlock = group * blocksPerGroupWithTable + ((n / kBlocksPerSuperGroup + 2) << tableShift);
  } else if (n >= kBlocksPerGroup) {
    tableBlock = group * blocksPerGroupWithTable + (std::uint64_t{1} << tableShift);
  }
  std::uint64_t offset = firstBlockOffset + std::uint64_t{kBlockSize} * tableBlock;
  if (tableShift == 1 && (blockSeparation & 2) != 0) offset += kBlockSize;  // second copy
  return offset + kHashEntrySize * (n % kBlocksPerGroup);
}

bool StfsPackage::holdsBlock(std::uint32_t dataBlock) const {
  return fitsInside(imageSize(), blockOffset(dataBlock), kBlockSize);
}

std::optional<std::uint32_t> StfsPackage::nextBlockOf(std::uint32_t dataBlock) const {
  // The next-block field ends where the 24-byte entry ends, so one test covers the entry.
  const std::uint64_t entry = hashEntryOffset(dataBlock);
  if (!imageHolds(entry + kHashEntrySize)) return std::nullopt;
  return read24be(imageView(), entry + kNextBlockFieldOffset);
}

std::optional<std::uint64_t> ChainWalk::nextBlock() {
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

bool StfsPackage::chainIsReadable(std::uint32_t start, std::uint32_t count, bool contiguous) const {
  ChainWalk walk(*this, start, count, contiguous);
  while (walk.nextBlock()) {
  }
  return !walk.damaged();
}

// The chain is checked first so that `out` grows once to its final size instead of doubling on
// the way there; what ends up in `out` is the same.
bool StfsPackage::readBlockChain(std::uint32_t start, std::uint32_t count, bool contiguous,
                                 ByteBuffer& out) const {
  if (chainIsReadable(start, count, contiguous)) {
    out.reserve(out.size() + std::size_t{count} * kBlockSize);
  }
  ChainWalk walk(*this, start, count, contiguous);
  while (const auto offset = walk.nextBlock()) {
    if (!imageHolds(*offset + kBlockSize)) return false;
    appendBytes(out, image.data() + *offset, kBlockSize);
  }
  return !walk.damaged();
}

std::optional<ByteView> ChainRuns::next() {
  if (left_ == 0 || damaged_) return std::nullopt;
  const std::optional<std::uint64_t> first = pending_ ? pending_ : walk_.nextBlock();
  pending_.reset();
  if (!first) return std::nullopt;
  std::uint64_t length = std::min<std::uint64_t>(left_, kBlockSize);
  left_ -= length;
  while (left_ > 0) {
    const std::optional<std::uint64_t> following = walk_.nextBlock();
    if (!following) break;
    if (*following != *first + length) {
      pending_ = following;
      break;
    }
    const std::uint64_t piece = std::min<std::uint64_t>(left_, kBlockSize);
    length += piece;
    left_ -= piece;
  }
  // Every block of the run must be in whole, as its bounds test asks, not only the bytes kept.
  const std::uint64_t blocksEnd = *first + (length + kBlockSize - 1) / kBlockSize * kBlockSize;
  if (!package_.imageHolds(blocksEnd)) {
    damaged_ = true;
    return std::nullopt;
  }
  return ByteView(package_.image.data() + *first, static_cast<std::size_t>(length));
}

}  // namespace zelk
