#include "stfs/file_table.h"

#include <algorithm>
#include <array>

#include "stfs/byte_order.h"

namespace zelk {
namespace {

constexpr std::uint64_t kFlagsOffset = 0x28;
constexpr std::uint64_t kBlockCountOffset = 0x29;
constexpr std::uint64_t kStartBlockOffset = 0x2F;
constexpr std::uint64_t kParentIndexOffset = 0x32;
constexpr std::uint64_t kSizeOffset = 0x34;

constexpr std::uint8_t kNameLengthMask = 0x3F;
constexpr std::uint8_t kContiguousBit = 0x40;
constexpr std::uint8_t kDirectoryBit = 0x80;
constexpr std::size_t kSlotsPerBlock = kBlockSize / kSlotSize;

}  // namespace

// Every offset read lies inside the fixed 64-byte slot, so the reads cannot come up empty.
std::optional<FileEntry> decodeFileEntry(std::span<const std::uint8_t, kSlotSize> slot,
                                         std::int32_t index) {
  const ByteView bytes(slot);
  const std::uint8_t flags = read8(bytes, kFlagsOffset).value_or(0);
  const std::size_t nameLength = flags & kNameLengthMask;
  if (nameLength == 0) return std::nullopt;

  FileEntry entry;
  entry.index = index;
  // A name may run past the 40-byte name field into the flags and numbers that follow it.
  entry.name = std::string_view(reinterpret_cast<const char*>(slot.data()), nameLength);
  entry.isDirectory = (flags & kDirectoryBit) != 0;
  entry.contiguous = (flags & kContiguousBit) != 0;
  entry.blockCount = read24le(bytes, kBlockCountOffset).value_or(0);
  entry.startBlock = read24le(bytes, kStartBlockOffset).value_or(0);
  entry.parentIndex = static_cast<std::int16_t>(read16be(bytes, kParentIndexOffset).value_or(0));
  entry.size = read32be(bytes, kSizeOffset).value_or(0);
  return entry;
}

std::string_view EntryList::keep(std::string_view name) {
  constexpr std::size_t kChunk = 64 * 1024;
  if (nameChunks_.empty() || kChunk - chunkUsed_ < name.size()) {
    nameChunks_.push_back(std::make_unique<char[]>(kChunk));
    chunkUsed_ = 0;
  }
  char* place = nameChunks_.back().get() + chunkUsed_;
  std::copy(name.begin(), name.end(), place);
  chunkUsed_ += name.size();
  return {place, name.size()};
}

std::optional<EntryList> readFileTable(const StfsPackage& package) {
  ByteBuffer table;
  // The table is always a linked chain, whatever the package claims.
  if (!package.readBlockChain(package.fileTableBlockNumber, package.fileTableBlockCount, false,
                              table)) {
    return std::nullopt;
  }
  // Sized once from the slots in use, so that a large table's list never doubles while the
  // table's own bytes are still held.
  std::size_t used = 0;
  for (std::size_t offset = 0; offset + kSlotSize <= table.size(); offset += kSlotSize) {
    if ((read8(table, offset + kFlagsOffset).value_or(0) & kNameLengthMask) != 0) ++used;
  }
  EntryList entries;
  entries.reserve(used);
  // The kept name of each slot of the block before: a looping table repeats its blocks, and a
  // name equal to the one a block earlier is not kept again.
  std::array<std::string_view, kSlotsPerBlock> namesBefore{};
  for (std::size_t offset = 0; offset + kSlotSize <= table.size(); offset += kSlotSize) {
    const std::span<const std::uint8_t, kSlotSize> slot(table.data() + offset, kSlotSize);
    std::optional<FileEntry> entry = decodeFileEntry(slot, static_cast<std::int32_t>(offset / kSlotSize));
    if (!entry) continue;
    std::string_view& before = namesBefore[(offset / kSlotSize) % kSlotsPerBlock];
    if (before != entry->name) before = entries.keep(entry->name);
    entry->name = before;
    entries.add(*entry);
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
