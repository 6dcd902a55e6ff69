#include "stfs/file_table.h"

#include <algorithm>
#include <array>

#include "stfs/byte_order.h"
#include "stfs/chain_walk.h"

namespace zelk {

// Every offset read lies inside the fixed 64-byte slot, so the reads cannot come up empty.
std::optional<FileEntry> decodeFileEntry(std::span<const std::uint8_t, kSlotSize> slot,
                                         std::int32_t index) {
  const ByteView bytes(slot);
  const std::uint8_t flags = read8(bytes, kSlotFlagsOffset).value_or(0);
  const std::size_t nameLength = flags & kNameLengthMask;
  if (nameLength == 0) return std::nullopt;

  FileEntry entry;
  entry.index = index;
  // A name may run past the 40-byte name field into the flags and numbers that follow it.
  entry.name = std::string_view(reinterpret_cast<const char*>(slot.data()), nameLength);
  entry.isDirectory = (flags & kDirectoryBit) != 0;
  entry.contiguous = (flags & kContiguousBit) != 0;
  entry.blockCount = read24le(bytes, kSlotBlockCountOffset).value_or(0);
  entry.startBlock = read24le(bytes, kSlotStartBlockOffset).value_or(0);
  entry.parentIndex =
      static_cast<std::int16_t>(read16be(bytes, kSlotParentIndexOffset).value_or(0));
  entry.size = read32be(bytes, kSlotFileSizeOffset).value_or(0);
  entry.updated = read32be(bytes, kSlotUpdatedOffset).value_or(0);
  entry.accessed = read32be(bytes, kSlotAccessedOffset).value_or(0);
  return entry;
}

std::string_view EntryList::keep(std::string_view name) {
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  if (nameChunks_.empty() || kChunk - chunkUsed_ < name.size()) {
    nameChunks_.push_back(std::make_unique<char[]>(kChunk));
    chunkUsed_ = 0;
  }
  char* place = nameChunks_.back().get() + chunkUsed_;
  std::copy(name.begin(), name.end(), place);
  chunkUsed_ += name.size();
  return {place, name.size()};
}

// The table's blocks are read one at a time, in chain order, once the whole chain is known to be
// readable: the same entries as from the chain copied out whole, without a copy as large as the
// table (a table that loops is 256 MiB of a few repeated blocks).
std::optional<EntryList> readFileTable(const StfsPackage& package) {
  // The table is always a linked chain, whatever the package claims.
  const PackageHeader& header = package.header();
  const auto walk = [&] {
    return ChainWalk(package, header.fileTableBlockNumber, header.fileTableBlockCount, false);
  };
  std::array<std::uint8_t, kBlockSize> block;
  std::optional<std::uint64_t> held;  // the offset of the block in `block`: a loop repeats it
  const auto readBlock = [&](std::uint64_t offset) {
    if (held == offset) return true;
    held.reset();
    if (!package.source().read(offset, block)) return false;
    held = offset;
    return true;
  };
  // The first walk checks the whole chain and counts the slots in use, so that the list is sized
  // once and never doubles on its way.
  std::size_t used = 0;
  ChainWalk check = walk();
  while (const auto offset = check.nextBlock()) {
    if (!readBlock(*offset)) return std::nullopt;
    for (std::size_t slot = 0; slot < kSlotsPerBlock; ++slot) {
      const auto flags = read8(block, slot * kSlotSize + kSlotFlagsOffset);
      if ((flags.value_or(0) & kNameLengthMask) != 0) ++used;
    }
  }
  if (check.damaged()) return std::nullopt;
  EntryList entries;
  entries.reserve(used);
  // The kept name of each slot of the block before: a looping table repeats its blocks, and a
  // name equal to the one a block earlier is not kept again.
  std::array<std::string_view, kSlotsPerBlock> namesBefore{};
  std::int32_t index = 0;
  for (ChainWalk blocks = walk(); const auto offset = blocks.nextBlock();) {
    if (!readBlock(*offset)) return std::nullopt;
    for (std::size_t slot = 0; slot < kSlotsPerBlock; ++slot, ++index) {
      const std::span<const std::uint8_t, kSlotSize> bytes(block.data() + slot * kSlotSize,
                                                           kSlotSize);
      std::optional<FileEntry> entry = decodeFileEntry(bytes, index);
      if (!entry) continue;
      if (namesBefore[slot] != entry->name) namesBefore[slot] = entries.keep(entry->name);
      entry->name = namesBefore[slot];
      entries.add(*entry);
    }
  }
  return entries;
}

EntriesByIndex buildEntriesByIndex(std::span<const FileEntry> entries) {
  EntriesByIndex byIndex;
  for (const FileEntry& entry : entries) {
    if (entry.index < 0 || entry.index >= EntriesByIndex::kReachableSlots) continue;
    const auto slot = static_cast<std::size_t>(entry.index);
    if (slot >= byIndex.slots_.size()) byIndex.slots_.resize(slot + 1, nullptr);
    byIndex.slots_[slot] = &entry;
    ++byIndex.count_;
  }
  return byIndex;
}

}  // namespace zelk
