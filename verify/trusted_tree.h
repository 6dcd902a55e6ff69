// The hash tree from the top down: which tables a package's hashes vouch for, and through which of
// their copies. A table is trusted when one of its copies hashes to its parent's entry (the copy
// in use first), and that copy then vouches for what lies beneath it; the top table is trusted
// when the copy blockSeparation picks hashes to the header's top hash. A table that cannot be
// read, wholly or in part, matches nothing, and nothing beneath an untrusted table is trusted.
//
// Made once per package with the tables above level 0 checked, it then judges each level-0 table
// from its copies' bytes, and checks a data block's bytes against the trusted copy: what
// verification does for every block, and what extraction can do for the blocks it writes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stfs/byte_order.h"
#include "stfs/hash_tree.h"
#include "stfs/stfs_package.h"
#include "verify/verify_report.h"

namespace zelk {

enum class TableTrust : std::uint8_t {
  Trusted,
  Bad,        // its parent is trusted, but no copy of it matches the parent's entry
  Untrusted,  // its parent is not trusted (or it is the top table and the top hash fails)
};

struct TableJudgement {
  TableTrust trust = TableTrust::Untrusted;
  unsigned copy = 0;  // the trusted copy, when trusted
};

// True when SHA-1 of `block` (a data block's 4096 bytes) is the hash in entry `slot` of `table`
// (a level-0 table's 4096 bytes); false as well when either is short or no digest came.
bool blockMatches(ByteView table, std::uint32_t slot, ByteView block);

// The data blocks below the allocated count that table `index` of `level` covers: the range a
// bad table's line names.
BlockRange blocksCovered(unsigned level, std::uint32_t index, std::uint32_t allocatedBlocks);

class TrustedTree {
 public:
  // Reads the top table and, in a package of three levels, every level-1 table.
  TrustedTree(const StfsPackage& package, const HashTreeFields& fields);

  // What the tree holds at most: the entries of every level-1 table.
  static constexpr std::uint64_t kLargestHeldBytes =
      kBlocksPerGroup * sizeof(std::optional<std::array<StoredHash, kBlocksPerGroup>>);

  bool topHashGood() const { return topHashGood_; }
  // The level-1 tables that failed against a trusted level-2 table, in block order.
  const std::vector<BadTable>& badUpperTables() const { return badUpperTables_; }

  // What the copies of level-0 table `group` come to: `copies` holds each copy's bytes, in copy
  // order, an empty view for one that could not be read.
  TableJudgement judgeLevelZero(std::uint32_t group, std::span<const ByteView> copies) const;

  // The trusted copy of level-0 table `group`, read from the package; nothing when it is not
  // trusted.
  std::optional<std::array<std::uint8_t, kBlockSize>> readLevelZero(std::uint32_t group) const;

 private:
  using TableHashes = std::array<StoredHash, kBlocksPerGroup>;

  // The hash that a copy of level-0 table `group` must have; nothing when its parent is not
  // trusted.
  std::optional<StoredHash> parentEntryOf(std::uint32_t group) const;
  void checkLevelOneTables(const std::array<std::uint8_t, kBlockSize>& levelTwo);

  const StfsPackage& package_;
  HashTreeFields fields_;
  unsigned top_ = 0;
  bool topHashGood_ = false;
  // The entries of each trusted level-1 table, by index; nothing for one that is not trusted.
  std::vector<std::optional<TableHashes>> levelOne_;
  std::vector<BadTable> badUpperTables_;
};

}  // namespace zelk
