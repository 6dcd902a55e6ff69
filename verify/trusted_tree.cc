/*
 * Checks a package's hash tables from the header's top hash downward. The constructor reads the
 * top table once and keeps the hashes of every level-1 table that passes, so later calls need only
 * those stored entries. Level-0 judgements look up the parent's entry and search the table's
 * copies for one that hashes to it. A data block is then compared with an entry of whichever
 * level-0 table the caller supplies.
 */
#include "verify/trusted_tree.h"

#include <algorithm>

#include "platform/sha1.h"

namespace zelk {
namespace {

using Table = std::array<std::uint8_t, kBlockSize>;

std::optional<Table> readTable(const StfsPackage& package, std::uint64_t offset) {
  Table table;
  if (!package.source().read(offset, table)) return std::nullopt;
  return table;
}

// Every copy of one table, each read whole or not at all.
struct CopiesRead {
  std::array<std::optional<Table>, 2> tables;
  unsigned count = 1;

  // The views point into this object's own tables, so it must outlive them. A copy that failed to
  // read stays an empty view, which matchingCopy rejects by size.
  std::array<ByteView, 2> views() const {
    std::array<ByteView, 2> views;
    for (unsigned copy = 0; copy < count; ++copy) {
      if (tables[copy]) views[copy] = *tables[copy];
    }
    return views;
  }
};

CopiesRead readCopies(const StfsPackage& package, unsigned level, std::uint32_t index) {
  CopiesRead copies;
  copies.count = tableCopies(package.header());
  for (unsigned copy = 0; copy < copies.count; ++copy) {
    copies.tables[copy] = readTable(package, hashTableOffset(package.header(), level, index, copy));
  }
  return copies;
}

// The 20 bytes of `expected` against SHA-1 of `bytes`; a library that gives no digest matches
// nothing, so that it never vouches for a table or a block.
bool hashIs(ByteView bytes, ByteView expected) {
  const std::optional<platform::Sha1Digest> digest = platform::sha1(bytes);
  // The size test comes first because std::equal reads as many bytes of expected as the digest
  // has.
  return digest && expected.size() == digest->size() &&
         std::equal(digest->begin(), digest->end(), expected.begin());
}

// The hash in entry `slot` of a table; nothing when the entry is not wholly inside.
std::optional<ByteView> entryHash(ByteView table, std::uint32_t slot) {
  const std::uint64_t at = kHashEntrySize * slot;
  if (!fitsInside(table.size(), at, kHashSize)) return std::nullopt;
  return table.subspan(at, kHashSize);
}

// Copies the bytes out, so the result outlives the table buffer; a slot outside the table gives a
// zero-filled hash instead of a failure.
StoredHash storedHash(ByteView table, std::uint32_t slot) {
  StoredHash hash{};
  if (const std::optional<ByteView> entry = entryHash(table, slot)) {
    std::copy(entry->begin(), entry->end(), hash.begin());
  }
  return hash;
}

// Which copy hashes to `expected`, the copy in use tried first.
std::optional<unsigned> matchingCopy(std::span<const ByteView> copies, unsigned inUse,
                                     const StoredHash& expected) {
  for (std::size_t attempt = 0; attempt < copies.size(); ++attempt) {
    // With two copies and inUse 1, this tries copy 1, then (1 + 1) % 2 = 0. An empty span never
    // reaches the modulo.
    const auto copy = static_cast<unsigned>((inUse + attempt) % copies.size());
    if (copies[copy].size() == kBlockSize && hashIs(copies[copy], expected)) return copy;
  }
  return std::nullopt;
}

}  // namespace

// Nothing here tests whether the table itself is trusted; the caller must pass one that is.
bool blockMatches(ByteView table, std::uint32_t slot, ByteView block) {
  const std::optional<ByteView> entry = entryHash(table, slot);
  return entry && block.size() == kBlockSize && hashIs(block, *entry);
}

BlockRange blocksCovered(unsigned level, std::uint32_t index, std::uint32_t allocatedBlocks) {
  const std::uint64_t first = std::uint64_t{index} * blocksUnder(level);
  // If blocksUnder gave 100, index 2 with 250 allocated blocks would cover 200 to min(299, 249) =
  // 249. A count of 0 is treated as 1 so that the subtraction cannot wrap.
  const std::uint64_t last = std::min<std::uint64_t>(
      first + blocksUnder(level) - 1, std::max<std::uint64_t>(allocatedBlocks, 1) - 1);
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(std::max(first, last))};
}

TrustedTree::TrustedTree(const StfsPackage& package, const HashTreeFields& fields)
    : package_(package), fields_(fields), top_(topLevel(fields.allocatedBlocks)) {
  const PackageHeader& header = package.header();
  const std::optional<Table> top =
      readTable(package, hashTableOffset(header, top_, 0, copyInUse(header)));
  topHashGood_ = top && hashIs(*top, fields.topHash);
  // Leaves levelOne_ empty; parentEntryOf then answers nothing for every group.
  if (!topHashGood_) return;
  // Here the top table is itself the only level-1 table, so its entries go in at index 0.
  if (top_ == 1) {
    TableHashes& hashes = levelOne_.emplace_back().emplace();
    for (std::uint32_t slot = 0; slot < kBlocksPerGroup; ++slot)
      hashes[slot] = storedHash(*top, slot);
  }
  if (top_ == 2) checkLevelOneTables(*top);
}

void TrustedTree::checkLevelOneTables(const Table& levelTwo) {
  const std::uint32_t tables = tablesAtLevel(1, fields_.allocatedBlocks);
  for (std::uint32_t index = 0; index < tables; ++index) {
    const CopiesRead read = readCopies(package_, 1, index);
    const std::array<ByteView, 2> views = read.views();
    const std::optional<unsigned> copy =
        matchingCopy(std::span(views).first(read.count), copyInUse(package_.header()),
                     storedHash(levelTwo, index));
    // Appended before the match is tested, so that a failed table still takes its place and
    // positions in levelOne_ stay equal to table indexes.
    std::optional<TableHashes>& hashes = levelOne_.emplace_back();
    if (!copy) {
      const BlockRange range = blocksCovered(1, index, fields_.allocatedBlocks);
      badUpperTables_.push_back({1, range.firstBlock, range.lastBlock});
      continue;
    }
    hashes.emplace();
    for (std::uint32_t slot = 0; slot < kBlocksPerGroup; ++slot) {
      (*hashes)[slot] = storedHash(views[*copy], slot);
    }
  }
}

std::optional<StoredHash> TrustedTree::parentEntryOf(std::uint32_t group) const {
  if (!topHashGood_) return std::nullopt;
  if (top_ == 0) return group == 0 ? std::optional(fields_.topHash) : std::nullopt;
  // For group 2 * kBlocksPerGroup + 5, the parent is level-1 table 2 and the entry is 5.
  const std::uint32_t parent = group / kBlocksPerGroup;
  if (parent >= levelOne_.size() || !levelOne_[parent]) return std::nullopt;
  return (*levelOne_[parent])[group % kBlocksPerGroup];
}

TableJudgement TrustedTree::judgeLevelZero(std::uint32_t group,
                                           std::span<const ByteView> copies) const {
  const std::optional<StoredHash> parent = parentEntryOf(group);
  if (!parent) return {};
  const unsigned inUse = copyInUse(package_.header());
  // The top table has no second chance: the header picks its copy.
  const std::span<const ByteView> candidates =
      top_ == 0 ? (inUse < copies.size() ? copies.subspan(inUse, 1) : std::span<const ByteView>())
                : copies;
  // A top-level table leaves at most one candidate, so the search starts at 0 and a match is
  // mapped back to inUse below: with inUse 1, candidate 0 is reported as copy 1.
  const std::optional<unsigned> copy = matchingCopy(candidates, top_ == 0 ? 0 : inUse, *parent);
  if (!copy) return {top_ == 0 ? TableTrust::Untrusted : TableTrust::Bad, 0};
  return {TableTrust::Trusted, top_ == 0 ? inUse : *copy};
}

std::optional<Table> TrustedTree::readLevelZero(std::uint32_t group) const {
  const CopiesRead read = readCopies(package_, 0, group);
  const std::array<ByteView, 2> views = read.views();
  const TableJudgement judged = judgeLevelZero(group, std::span(views).first(read.count));
  if (judged.trust != TableTrust::Trusted) return std::nullopt;
  // The optional is always filled here, since only a full-sized view can have matched.
  return read.tables[judged.copy];
}

}  // namespace zelk
