#include "verify/block_hashing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <thread>

#include "platform/thread_start.h"
#include "stfs/block_address.h"
#include "stfs/byte_order.h"
#include "stfs/hash_tree.h"
#include "verify/block_words.h"

namespace zelk {

std::uint32_t groupsToHash(std::uint32_t allocatedBlocks) {
  return allocatedBlocks == 0 ? 0 : tablesAtLevel(0, allocatedBlocks);
}

std::uint32_t jobCount(std::uint32_t allocatedBlocks) {
  return (groupsToHash(allocatedBlocks) + kGroupsPerJob - 1) / kGroupsPerJob;
}

HashJob planJob(const PackageHeader& header, std::uint32_t allocatedBlocks,
                std::uint64_t packageSize, std::uint32_t job) {
  HashJob planned;
  planned.firstGroup = job * kGroupsPerJob;
  planned.endGroup = std::min(planned.firstGroup + kGroupsPerJob, groupsToHash(allocatedBlocks));
  planned.offset = hashTableOffset(header, 0, planned.firstGroup, 0);
  const std::uint32_t lastBlock = std::min(planned.endGroup * kBlocksPerGroup, allocatedBlocks) - 1;
  const std::uint64_t end = blockOffset(header, lastBlock) + kBlockSize;
  planned.length = planned.offset < packageSize ? std::min(end, packageSize) - planned.offset : 0;
  return planned;
}

namespace {

using block_word::kGood;
using block_word::kNextReadable;

// A job's run of the package, read with one positioned read. When that fails (a sector the disk
// cannot read, a file cut short since it was opened), each table copy and block is read on its
// own as it is asked for, so that only the blocks that do not come are lost.
class JobRun {
 public:
  JobRun(const PackageSource& source, const HashJob& job, std::span<std::uint8_t> buffer)
      : source_(source), offset_(job.offset), bytes_(buffer.first(job.length)) {
    whole_ = !bytes_.empty() && source_.read(offset_, bytes_);
  }

  // The 4096 bytes at `offset` in the package; nothing when they lie outside the run or did not
  // come.
  ByteView block(std::uint64_t offset) const {
    if (offset < offset_ || !fitsInside(bytes_.size(), offset - offset_, kBlockSize)) return {};
    const std::span<std::uint8_t> bytes = bytes_.subspan(offset - offset_, kBlockSize);
    if (!whole_ && !source_.read(offset, bytes)) return {};
    return bytes;
  }

 private:
  const PackageSource& source_;
  std::uint64_t offset_;
  std::span<std::uint8_t> bytes_;
  bool whole_ = false;
};

// The jobs, taken one at a time by every worker until none is left. Each job writes only the
// words and outcomes of its own groups, so the workers share nothing but the job counter.
class HashWork {
 public:
  HashWork(const StfsPackage& package, const TrustedTree& tree, std::uint32_t allocatedBlocks,
           std::uint32_t blocksHeld, HashedBlocks& out)
      : package_(package),
        tree_(tree),
        allocated_(allocatedBlocks),
        held_(blocksHeld),
        jobs_(jobCount(allocatedBlocks)),
        out_(out) {}

  void takeJobs();

 private:
  void hashGroup(std::uint32_t group, const JobRun& run);

  const StfsPackage& package_;
  const TrustedTree& tree_;
  std::uint32_t allocated_;
  std::uint32_t held_;
  std::uint32_t jobs_;
  HashedBlocks& out_;
  std::atomic<std::uint32_t> nextJob_{0};
};

// A worker's buffer is taken with its first job, so that one that finds no job holds nothing.
void HashWork::takeJobs() {
  std::unique_ptr<std::uint8_t[]> buffer;
  for (;;) {
    const std::uint32_t job = nextJob_.fetch_add(1, std::memory_order_relaxed);
    if (job >= jobs_) return;
    if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kLargestJobBytes);
    HashJob planned = planJob(package_.header(), allocated_, package_.size(), job);
    planned.length = std::min(planned.length, kLargestJobBytes);
    const JobRun run(package_.source(), planned, std::span(buffer.get(), kLargestJobBytes));
    for (std::uint32_t group = planned.firstGroup; group < planned.endGroup; ++group) {
      hashGroup(group, run);
    }
  }
}

// A block under a table that is not trusted is bad whatever its bytes, so it is not hashed; it
// is checked all the same.
void HashWork::hashGroup(std::uint32_t group, const JobRun& run) {
  const PackageHeader& header = package_.header();
  std::array<ByteView, 2> copies;
  for (unsigned copy = 0; copy < tableCopies(header); ++copy) {
    copies[copy] = run.block(hashTableOffset(header, 0, group, copy));
  }
  GroupOutcome& outcome = out_.groups[group];
  outcome.table = tree_.judgeLevelZero(group, std::span(copies).first(tableCopies(header)));
  const ByteView inUse = copies[copyInUse(header)];
  const bool trusted = outcome.table.trust == TableTrust::Trusted;
  const std::uint32_t first = group * kBlocksPerGroup;
  const std::uint32_t end = std::min(first + kBlocksPerGroup, held_);
  for (std::uint32_t block = first; block < end; ++block) {
    const std::uint32_t slot = block - first;
    std::uint32_t word = 0;
    if (const auto next = read24be(inUse, kHashEntrySize * slot + kNextBlockOffset)) {
      word = *next | kNextReadable;
    }
    const ByteView bytes = run.block(blockOffset(header, block));
    if (!bytes.empty()) {
      ++outcome.blocksChecked;
      if (trusted && blockMatches(copies[outcome.table.copy], slot, bytes)) word |= kGood;
    }
    out_.words[block] = word;
  }
}

}  // namespace

HashedBlocks hashBlocks(const StfsPackage& package, const TrustedTree& tree,
                        std::uint32_t allocatedBlocks, std::uint32_t blocksHeld, unsigned workers) {
  HashedBlocks out;
  out.words.assign(blocksHeld, 0);
  out.groups.assign(groupsToHash(allocatedBlocks), {});
  HashWork work(package, tree, allocatedBlocks, blocksHeld, out);
  const unsigned wanted =
      std::min(std::clamp(workers, 1u, kMostWorkers), std::max(jobCount(allocatedBlocks), 1u));
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < wanted; ++i) {
    std::optional<std::jthread> helper = platform::startThread([&work] { work.takeJobs(); });
    if (!helper) break;
    helpers.push_back(std::move(*helper));
  }
  work.takeJobs();
  helpers.clear();  // each joins as it goes
  return out;
}

}  // namespace zelk
