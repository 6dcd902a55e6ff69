// Verifying a package: its header hash, its whole hash tree, every block of the file table's
// chain and of every file's, and a CON package's signature. Nothing prints; the report says what
// was found, in the package's own terms.
//
// The steps: the header hash; the top table against the top hash; the level-1 tables against a
// level-2 one; then, group by group, each level-0 table against its parent and the data blocks
// below the allocated count against it, each hashed once, by a pool of threads; then every chain
// against what the blocks came to (verify/chain_judge.h). The tables covered, the blocks that
// lie in the package, and no more, are read; besides the file table and its entries (and the
// report, one FileCheck an entry), verification holds at most kVerifyHeldBytes, whatever the
// package's size.
#pragma once

#include <cstdint>

#include "stfs/file_table.h"
#include "stfs/hash_tree.h"
#include "stfs/stfs_package.h"
#include "verify/verify_report.h"

namespace zelk {

struct VerifyOptions {
  unsigned workers = 1;  // threads that hash, the calling one among them; 8 at most are used
};

// `entries`: readFileTable(package). The chain of the file table itself is followed from the
// header's fields.
VerifyReport verifyPackage(const StfsPackage& package, const EntryList& entries,
                           const VerifyOptions& options);

// Whether the header hash (`fields`, from the package's first block) matches the header's bytes.
bool headerHashMatches(const StfsPackage& package, const HashTreeFields& fields);

// The most bytes of the header that the header hash is worked out over; a longer header is
// taken as not matching rather than held whole.
inline constexpr std::uint64_t kLargestHashedHeader = std::uint64_t{16} << 20;

// What verification holds at most besides the file table, its entries and the report.
inline constexpr std::uint64_t kVerifyHeldBytes = std::uint64_t{48} << 20;

}  // namespace zelk
