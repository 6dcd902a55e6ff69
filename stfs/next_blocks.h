// The next-block fields of the level-0 hash tables that chains have needed: each table is read
// from the package once, when a chain first needs one of its entries, and only the three bytes of
// each entry that name the next block are kept. That is at most 48 MiB for all 2^24 data blocks,
// where the tables whole would be 385 MiB; nothing else of the block area stays in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "stfs/layout.h"
#include "stfs/package_source.h"

namespace zelk {

class NextBlocks {
 public:
  // Room for the tables of the groups whose table can begin inside a package of `packageSize`
  // bytes; the memory is taken from the system as tables are filled in.
  explicit NextBlocks(std::uint64_t packageSize);

  // The next-block field of entry `slot` of the table of `group`, which begins at `tableOffset`;
  // the caller has tested that the entry lies inside the package. Nothing when its bytes could
  // not be read. Safe to call from several threads at once.
  std::optional<std::uint32_t> find(const PackageSource& source, std::uint32_t group,
                                    std::uint64_t tableOffset, std::uint32_t slot) const;

 private:
  static constexpr std::size_t kTableFieldBytes = kBlocksPerGroup * kNextBlockWidth;

  void load(const PackageSource& source, std::uint32_t group, std::uint64_t tableOffset) const;

  std::size_t groups_;
  std::unique_ptr<std::uint8_t[]> fields_;           // kTableFieldBytes per group
  std::unique_ptr<std::uint8_t[]> readableEntries_;  // per group, set before its flag
  std::unique_ptr<std::atomic<bool>[]> loaded_;      // per group
  mutable std::mutex loading_;
};

}  // namespace zelk
