// Hashing every data block below the allocated count against its trusted level-0 table, once
// each, in batches read with one positioned read and hashed by a pool of threads.
//
// The block area is cut into jobs of a few groups: a group's table copies and its 170 data blocks
// lie together, so a job is one run of the package. Each worker holds one job's bytes at a time,
// so hashing holds at most kMostWorkers * kLargestJobBytes of the package whatever its size.
#pragma once

#include <cstdint>
#include <vector>

#include "stfs/layout.h"
#include "stfs/stfs_package.h"
#include "verify/trusted_tree.h"

namespace zelk {

inline constexpr unsigned kMostWorkers = 8;
inline constexpr std::uint32_t kGroupsPerJob = 4;
// A job's groups, each with two table copies at most, and the higher tables that lie among them:
// four blocks at most, after data block 28899.
inline constexpr std::uint64_t kLargestJobBytes =
    (std::uint64_t{kGroupsPerJob} * (kBlocksPerGroup + 2) + 4) * kBlockSize;

// One run of the package: the groups [firstGroup, endGroup), read from `offset` for `length`
// bytes (0 when the run begins past the package's end).
struct HashJob {
  std::uint32_t firstGroup = 0;
  std::uint32_t endGroup = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The groups hashing looks at: every level-0 table with a data block below the allocated count.
std::uint32_t groupsToHash(std::uint32_t allocatedBlocks);
std::uint32_t jobCount(std::uint32_t allocatedBlocks);
// Job `job`: its groups' first table copy up to its last data block below the allocated count,
// cut at the package's end.
HashJob planJob(const PackageHeader& header, std::uint32_t allocatedBlocks,
                std::uint64_t packageSize, std::uint32_t job);

struct GroupOutcome {
  TableJudgement table;
  std::uint32_t blocksChecked = 0;
};

struct HashedBlocks {
  // A block_word for each data block below `blocksHeld`: its next-block field (from the copy
  // extraction reads) with kNextReadable, and kGood when it matches its trusted table.
  std::vector<std::uint32_t> words;
  std::vector<GroupOutcome> groups;  // by group
};

// `blocksHeld`: the data blocks below the allocated count that lie wholly inside the package.
// `workers`: threads to hash with, the calling thread among them (1 to kMostWorkers; fewer when
// the system starts fewer).
HashedBlocks hashBlocks(const StfsPackage& package, const TrustedTree& tree,
                        std::uint32_t allocatedBlocks, std::uint32_t blocksHeld, unsigned workers);

}  // namespace zelk
