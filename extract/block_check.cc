#include "extract/block_check.h"

#include <algorithm>

#include "verify/console_signature.h"
#include "verify/package_verify.h"

namespace zelk {

BlockCheck::BlockCheck(const StfsPackage& package) : package_(package) {
  std::array<std::uint8_t, kBlockSize> firstBlock{};
  // A package cut short since it was loaded reads as zeros, which no hash matches.
  if (!package.source().read(0, firstBlock)) firstBlock.fill(0);
  const HashTreeFields fields = readHashTreeFields(firstBlock);
  allocated_ = fields.allocatedBlocks;
  if (allocated_ > kLargestVerifiableCount) {
    head_.beyondTreeCover = true;
    return;
  }
  head_.headerHashGood = headerHashMatches(package, fields);
  head_.signature = checkConsoleSignature(firstBlock);
  tree_.emplace(package, fields);
  head_.topHashGood = tree_->topHashGood();
}

// The blocks of the buffer-full being filled: those before `runAt` are read, the rest form one
// run of the package from `runOffset`, read when it ends.
struct CheckedReader::Filled {
  std::size_t runAt = 0;
  std::uint64_t runOffset = 0;
  std::uint64_t keep = 0;  // the bytes of the file still to hand on
};

namespace {

bool readRun(const StfsPackage& package, std::uint64_t offset, std::span<std::uint8_t> into) {
  return into.empty() || package.source().read(offset, into);
}

}  // namespace

CheckedRead CheckedReader::read(const FileEntry& entry, std::span<std::uint8_t> buffer,
                                const std::function<bool(CheckedBytes)>& take) {
  const std::size_t capacity = buffer.size() / kBlockSize;
  blocks_.clear();
  Filled filled{0, 0, entry.size};
  std::uint32_t block = entry.startBlock;
  std::uint32_t named = 0;
  CheckedRead outcome = CheckedRead::Whole;
  for (std::uint32_t i = 0; i < entry.blockCount; ++i) {
    if (!admit(block, !entry.contiguous, named)) {
      outcome = CheckedRead::Damaged;
      break;
    }
    if (blocks_.size() == capacity) {
      outcome = hand(filled, buffer, take);
      if (outcome != CheckedRead::Whole) break;
    }
    if (!extendRun(block, filled, buffer)) {
      outcome = CheckedRead::Damaged;
      break;
    }
    if (i + 1 == entry.blockCount) break;
    const std::optional<std::uint32_t> next =
        entry.contiguous ? std::optional(block + 1) : check_.package().nextBlockOf(block);
    if (!next) {
      outcome = CheckedRead::Damaged;
      break;
    }
    block = *next;
  }
  if (outcome == CheckedRead::Whole) outcome = hand(filled, buffer, take);
  if (named > 0) forget(entry, named);
  return outcome;
}

// A block the chain may name: below the allocated count and within the package, and in a linked
// chain not named before.
bool CheckedReader::admit(std::uint32_t block, bool linked, std::uint32_t& named) {
  if (block >= check_.allocatedBlocks() || !check_.package().holdsBlock(block)) return false;
  if (!linked) return true;
  if (named_.empty()) named_.assign(check_.allocatedBlocks(), false);
  if (named_[block]) return false;
  named_[block] = true;
  ++named;
  return true;
}

// Adds the block to the buffer-full: to the run being gathered when it follows it in the package,
// or else after reading that run and starting another.
bool CheckedReader::extendRun(std::uint32_t block, Filled& filled, std::span<std::uint8_t> buffer) {
  const std::uint64_t offset = check_.package().blockOffset(block);
  const std::size_t inRun = blocks_.size() - filled.runAt;
  if (inRun == 0 || offset != filled.runOffset + std::uint64_t{kBlockSize} * inRun) {
    if (!readRun(check_.package(), filled.runOffset,
                 buffer.subspan(filled.runAt * kBlockSize, inRun * kBlockSize))) {
      return false;
    }
    filled.runAt = blocks_.size();
    filled.runOffset = offset;
  }
  blocks_.push_back(block);
  return true;
}

// Reads what is pending, checks every block filled and hands on what the file keeps of them.
CheckedRead CheckedReader::hand(Filled& filled, std::span<std::uint8_t> buffer,
                                const std::function<bool(CheckedBytes)>& take) {
  const std::size_t count = blocks_.size();
  const std::size_t inRun = count - filled.runAt;
  const bool gathered = readRun(check_.package(), filled.runOffset,
                                buffer.subspan(filled.runAt * kBlockSize, inRun * kBlockSize));
  blocks_.clear();
  filled.runAt = 0;
  if (!gathered) return CheckedRead::Damaged;
  for (std::size_t i = 0; i < count; ++i) {
    if (!blockGood(blocks_[i], buffer.subspan(i * kBlockSize, kBlockSize))) {
      return CheckedRead::Damaged;
    }
  }
  const std::uint64_t bytes =
      std::min<std::uint64_t>(filled.keep, std::uint64_t{kBlockSize} * count);
  filled.keep -= bytes;
  if (bytes > 0 && !take(buffer.first(static_cast<std::size_t>(bytes)))) {
    return CheckedRead::NotTaken;
  }
  return CheckedRead::Whole;
}

bool CheckedReader::blockGood(std::uint32_t block, CheckedBytes bytes) {
  const std::uint32_t group = block / kBlocksPerGroup;
  if (tableGroup_ != group) {
    table_ = check_.tree().readLevelZero(group);
    tableGroup_ = group;
  }
  return table_ && blockMatches(*table_, block % kBlocksPerGroup, bytes);
}

// Clears the bits the chain set, following it again as far as it was read: its links are
// remembered, so they come as before; should one not, every bit goes.
void CheckedReader::forget(const FileEntry& entry, std::uint32_t named) {
  std::uint32_t block = entry.startBlock;
  for (std::uint32_t i = 0; i < named; ++i) {
    named_[block] = false;
    if (i + 1 == named) return;
    const std::optional<std::uint32_t> next = check_.package().nextBlockOf(block);
    if (!next || *next >= named_.size()) break;
    block = *next;
  }
  std::fill(named_.begin(), named_.end(), false);
}

}  // namespace zelk
