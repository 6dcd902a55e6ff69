/*
 * Answers where a package's data blocks lie and which block follows another in a chain, testing
 * each range against the package's length first.
 */
#include "stfs/stfs_package.h"

#include "stfs/byte_order.h"
#include "stfs/next_blocks.h"

namespace zelk {

// source_ is declared before nextBlocks_ and so is set first; the other order would call size()
// through a null pointer.
StfsPackage::StfsPackage(const PackageHeader& header, std::unique_ptr<const PackageSource> source)
    : header_(header),
      source_(std::move(source)),
      nextBlocks_(std::make_shared<const NextBlocks>(source_->size())) {}

bool StfsPackage::holdsBlock(std::uint32_t dataBlock) const {
  return fitsInside(size(), blockOffset(dataBlock), kBlockSize);
}

// The next-block field ends where the entry ends, so one test covers the entry.
std::optional<std::uint32_t> StfsPackage::nextBlockOf(std::uint32_t dataBlock) const {
  const std::uint64_t entry = hashEntryOffset(header_, dataBlock);
  if (!fitsInside(size(), entry, kHashEntrySize)) return std::nullopt;
  const std::uint32_t slot = dataBlock % kBlocksPerGroup;
  // Stepping back `slot` entries gives the start of the group's table: for slot 3, three entry
  // sizes before the entry.
  return nextBlocks_->find(*source_, dataBlock / kBlocksPerGroup, entry - kHashEntrySize * slot,
                           slot);
}

}  // namespace zelk
