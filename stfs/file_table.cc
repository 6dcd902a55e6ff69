#include "stfs/file_table.h"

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
  entry.name.assign(reinterpret_cast<const char*>(slot.data()), nameLength);
  entry.isDirectory = (flags & kDirectoryBit) != 0;
  entry.contiguous = (flags & kContiguousBit) != 0;
  entry.blockCount = read24le(bytes, kBlockCountOffset).value_or(0);
  entry.startBlock = read24le(bytes, kStartBlockOffset).value_or(0);
  entry.parentIndex = static_cast<std::int16_t>(read16be(bytes, kParentIndexOffset).value_or(0));
  entry.size = read32be(bytes, kSizeOffset).value_or(0);
  return entry;
}

std::optional<std::vector<FileEntry>> readFileTable(const StfsPackage& package) {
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
  std::vector<FileEntry> entries;
  entries.reserve(used);
  for (std::size_t offset = 0; offset + kSlotSize <= table.size(); offset += kSlotSize) {
    const std::span<const std::uint8_t, kSlotSize> slot(table.data() + offset, kSlotSize);
    if (auto entry = decodeFileEntry(slot, static_cast<std::int32_t>(offset / kSlotSize))) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

EntriesByIndex buildEntriesByIndex(const std::vector<FileEntry>& entries) {
  EntriesByIndex byIndex;
  for (const FileEntry& entry : entries) byIndex.emplace_hint(byIndex.end(), entry.index, &entry);
  return byIndex;
}

}  // namespace zelk
