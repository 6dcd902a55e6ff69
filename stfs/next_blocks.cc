#include "stfs/next_blocks.h"

#include <algorithm>
#include <array>

#include "stfs/byte_order.h"

namespace zelk {
namespace {

constexpr std::uint64_t kTableBytes = kBlocksPerGroup * kHashEntrySize;
// The groups of every block number a block field can hold.
constexpr std::uint64_t kMostGroups = std::uint64_t{kLargestBlockNumber} / kBlocksPerGroup + 1;
// A group's table lies at least this far into the block area for each group before it: its data
// blocks and one copy of its table.
constexpr std::uint64_t kLeastGroupSpan = std::uint64_t{kBlockSize} * (kBlocksPerGroup + 1);

}  // namespace

NextBlocks::NextBlocks(std::uint64_t packageSize)
    : groups_(static_cast<std::size_t>(std::min(kMostGroups, packageSize / kLeastGroupSpan + 1))),
      // Left uninitialised: a large array is then only address space until its tables arrive.
      fields_(std::make_unique_for_overwrite<std::uint8_t[]>(groups_ * kTableFieldBytes)),
      readableEntries_(std::make_unique_for_overwrite<std::uint8_t[]>(groups_)),
      loaded_(std::make_unique<std::atomic<bool>[]>(groups_)) {}

std::optional<std::uint32_t> NextBlocks::find(const PackageSource& source, std::uint32_t group,
                                              std::uint64_t tableOffset, std::uint32_t slot) const {
  if (group >= groups_) return std::nullopt;
  if (!loaded_[group].load(std::memory_order_acquire)) load(source, group, tableOffset);
  if (slot >= readableEntries_[group]) return std::nullopt;
  const std::uint8_t* field = fields_.get() + group * kTableFieldBytes + slot * kNextBlockWidth;
  return read24be(ByteView(field, kNextBlockWidth), 0);
}

// The part of the table that lies inside the package is read with one positioned read; an entry
// that lies past the end stays unreadable, as one that the read did not bring.
void NextBlocks::load(const PackageSource& source, std::uint32_t group,
                      std::uint64_t tableOffset) const {
  const std::lock_guard lock(loading_);
  if (loaded_[group].load(std::memory_order_relaxed)) return;
  std::array<std::uint8_t, kTableBytes> table;
  const std::uint64_t inside =
      tableOffset < source.size() ? std::min(kTableBytes, source.size() - tableOffset) : 0;
  const auto length = static_cast<std::size_t>(inside / kHashEntrySize * kHashEntrySize);
  const bool came = source.read(tableOffset, std::span(table).first(length));
  const std::size_t entries = came ? length / kHashEntrySize : 0;
  std::uint8_t* fields = fields_.get() + group * kTableFieldBytes;
  for (std::size_t entry = 0; entry < entries; ++entry) {
    const ByteView bytes(table.data() + entry * kHashEntrySize, kHashEntrySize);
    for (std::size_t i = 0; i < kNextBlockWidth; ++i) {
      fields[entry * kNextBlockWidth + i] = read8(bytes, kNextBlockOffset + i).value_or(0);
    }
  }
  readableEntries_[group] = static_cast<std::uint8_t>(entries);
  loaded_[group].store(true, std::memory_order_release);
}

}  // namespace zelk
