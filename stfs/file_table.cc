#include "stfs/file_table.h"

#include <algorithm>
#include <array>
#include <unordered_map>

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

namespace {

// The table's blocks in chain order up to the first one the chain comes back to.
struct TableChain {
  std::vector<std::uint64_t> offsets;  // each block once, in chain order
  std::size_t steps = 0;               // blocks the table names, repeats counted
  std::optional<std::size_t> loopsTo;  // where in `offsets` the chain comes back to
  std::size_t cycleBlocks() const { return offsets.size() - loopsTo.value_or(0); }
  // The block of `offsets` at step `step` of the chain.
  std::size_t blockAt(std::size_t step) const {
    if (step < offsets.size()) return step;
    return *loopsTo + (step - *loopsTo) % cycleBlocks();
  }
};

// Nothing when the chain leaves the package. Once a block comes again the rest of the chain is
// known without following it: it goes on as it went from there, through blocks found inside.
std::optional<TableChain> followTable(const StfsPackage& package) {
  // The table is always a linked chain, whatever the package claims.
  const PackageHeader& header = package.header();
  ChainWalk walk(package, header.fileTableBlockNumber, header.fileTableBlockCount, false);
  TableChain chain;
  std::unordered_map<std::uint64_t, std::size_t> seen;
  while (const auto offset = walk.nextBlock()) {
    const auto [at, added] = seen.try_emplace(*offset, chain.offsets.size());
    if (!added) {
      chain.loopsTo = at->second;
      chain.steps = header.fileTableBlockCount;
      return chain;
    }
    chain.offsets.push_back(*offset);
  }
  if (walk.damaged()) return std::nullopt;
  chain.steps = chain.offsets.size();
  return chain;
}

// One block at a time; the last one read is kept, for a table of one block read twice.
class BlockReader {
 public:
  explicit BlockReader(const StfsPackage& package) : package_(package) {}

  // Nothing when its bytes did not come.
  const std::array<std::uint8_t, kBlockSize>* read(std::uint64_t offset) {
    if (held_ == offset) return &block_;
    held_.reset();
    if (!package_.source().read(offset, block_)) return nullptr;
    held_ = offset;
    return &block_;
  }

 private:
  const StfsPackage& package_;
  std::array<std::uint8_t, kBlockSize> block_;
  std::optional<std::uint64_t> held_;
};

std::size_t slotsInUse(const std::array<std::uint8_t, kBlockSize>& block) {
  std::size_t used = 0;
  for (std::size_t slot = 0; slot < kSlotsPerBlock; ++slot) {
    const auto flags = read8(block, slot * kSlotSize + kSlotFlagsOffset);
    if ((flags.value_or(0) & kNameLengthMask) != 0) ++used;
  }
  return used;
}

// The entries the whole chain names, from the slots in use of each of its blocks.
std::size_t entriesNamed(const TableChain& chain, std::span<const std::size_t> used) {
  std::size_t total = 0;
  for (std::size_t step = 0; step < chain.steps; ++step) total += used[chain.blockAt(step)];
  return total;
}

// Decodes the block's slots onto the list. `namesBefore` holds the kept name of each slot of the
// block before: a name equal to the one a block earlier is not kept again.
void addEntriesOf(const std::array<std::uint8_t, kBlockSize>& block, std::int32_t firstIndex,
                  std::array<std::string_view, kSlotsPerBlock>& namesBefore, EntryList& entries) {
  std::int32_t index = firstIndex;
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

// The blocks after the first cycle list its entries again, each a cycle of slots further on.
void repeatCycle(const TableChain& chain, std::span<const std::size_t> used, EntryList& entries) {
  std::size_t start = 0;
  for (std::size_t block = 0; block < *chain.loopsTo; ++block) start += used[block];
  const std::size_t length = entries.size() - start;
  if (length == 0) return;
  const auto slotsOn = static_cast<std::int32_t>(chain.cycleBlocks() * kSlotsPerBlock);
  const std::size_t total = entriesNamed(chain, used);
  for (std::size_t position = entries.size(); position < total; ++position) {
    FileEntry entry = entries[position - length];
    entry.index += slotsOn;
    entries.add(entry);
  }
  entries.setCycle({start, length});
}

}  // namespace

// The table's blocks are read one at a time, in chain order, once the whole chain is known to be
// readable: the same entries as from the chain copied out whole, without a copy as large as the
// table (a table that loops is 256 MiB of a few repeated blocks).
std::optional<EntryList> readFileTable(const StfsPackage& package) {
  const std::optional<TableChain> chain = followTable(package);
  if (!chain) return std::nullopt;
  BlockReader reader(package);
  // The slots in use are counted first, so that the list is sized once and never doubles on its
  // way.
  std::vector<std::size_t> used(chain->offsets.size());
  for (std::size_t block = 0; block < used.size(); ++block) {
    const auto* bytes = reader.read(chain->offsets[block]);
    if (bytes == nullptr) return std::nullopt;
    used[block] = slotsInUse(*bytes);
  }
  EntryList entries;
  entries.reserve(entriesNamed(*chain, used));
  std::array<std::string_view, kSlotsPerBlock> namesBefore{};
  for (std::size_t block = 0; block < used.size(); ++block) {
    const auto* bytes = reader.read(chain->offsets[block]);
    if (bytes == nullptr) return std::nullopt;
    const std::size_t before = entries.size();
    addEntriesOf(*bytes, static_cast<std::int32_t>(block * kSlotsPerBlock), namesBefore, entries);
    used[block] = entries.size() - before;  // as decoded, should the bytes have changed since
  }
  if (chain->loopsTo) repeatCycle(*chain, used, entries);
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
