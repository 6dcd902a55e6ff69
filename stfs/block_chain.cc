// Block addressing through the level-0 hash tables, and chain reading.
#include <algorithm>

#include "stfs/byte_order.h"
#include "stfs/stfs_package.h"

namespace zelk {
namespace {

constexpr std::uint32_t kBlocksPerGroup = 170;       // data blocks per level-0 table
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

// Visits the offset of each block of the chain in chain order. Per block: its bounds test, the
// visit, the test for the last block, then the lookup of the next one, so the block after the
// last is never looked up. `visit` yields false to stop early with success.
template <class Visit>
bool StfsPackage::walkChain(std::uint32_t start, std::uint32_t count, bool contiguous,
                            Visit visit) const {
  std::uint32_t current = start;
  for (std::uint32_t taken = 1; taken <= count; ++taken) {
    const std::uint64_t offset = blockOffset(current);
    if (!fitsInside(image.size(), offset, kBlockSize)) return false;
    if (!visit(offset)) return true;
    if (taken == count) break;
    if (contiguous) {
      current = current + 1;
      continue;
    }
    // The next-block field ends where the 24-byte entry ends, so this one test covers the entry.
    const auto next = read24be(image, hashEntryOffset(current) + kNextBlockFieldOffset);
    if (!next) return false;
    current = *next;
  }
  return true;
}

// A first walk counts the blocks that will be appended, so that `out` grows once to its final
// size instead of doubling on the way there; what ends up in `out` is the same.
bool StfsPackage::readBlockChain(std::uint32_t start, std::uint32_t count, bool contiguous,
                                 ByteBuffer& out) const {
  std::size_t passing = 0;
  walkChain(start, count, contiguous, [&](std::uint64_t) {
    ++passing;
    return true;
  });
  out.reserve(out.size() + passing * kBlockSize);
  return walkChain(start, count, contiguous, [&](std::uint64_t offset) {
    appendBytes(out, image.data() + offset, kBlockSize);
    return true;
  });
}

bool StfsPackage::readBlockChainPrefix(std::uint32_t start, std::uint32_t count, bool contiguous,
                                       std::uint64_t keepBytes, ByteBuffer& out) const {
  if (!walkChain(start, count, contiguous, [](std::uint64_t) { return true; })) return false;
  std::uint64_t remaining = std::min(keepBytes, std::uint64_t{count} * kBlockSize);
  out.reserve(out.size() + remaining);
  walkChain(start, count, contiguous, [&](std::uint64_t offset) {
    const std::uint64_t piece = std::min<std::uint64_t>(remaining, kBlockSize);
    appendBytes(out, image.data() + offset, static_cast<std::size_t>(piece));
    remaining -= piece;
    return remaining > 0;
  });
  return true;
}

}  // namespace zelk
