// Extracting only what the package's own hashes vouch for (`zelk extract --verify`): first the
// header hash, the top hash and a CON package's signature, then each file's blocks, read into the
// writer's buffer, hashed against the trusted level-0 table of their group, and handed on from
// that same buffer, so that the bytes written are the bytes checked, whatever happens to the
// package meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "stfs/file_table.h"
#include "stfs/hash_tree.h"
#include "stfs/stfs_package.h"
#include "verify/trusted_tree.h"
#include "verify/verify_report.h"

namespace zelk {

// The package's own checks, made once; shared by every writer.
class BlockCheck {
 public:
  explicit BlockCheck(const StfsPackage& package);

  // The header hash, the top hash and the signature (or that the tree cannot cover the package);
  // the rest of the report is left as it is for a package without fault.
  const VerifyReport& head() const { return head_; }
  bool passed() const { return head_.verified(); }

  const StfsPackage& package() const { return package_; }
  const TrustedTree& tree() const { return *tree_; }
  std::uint32_t allocatedBlocks() const { return allocated_; }

 private:
  const StfsPackage& package_;
  VerifyReport head_;
  std::uint32_t allocated_ = 0;
  std::optional<TrustedTree> tree_;
};

enum class CheckedRead : std::uint8_t {
  Whole,
  Damaged,   // a block failed its hash or its table, lies at or above the allocated count or
             // outside the package, or the chain came back to a block it had named
  NotTaken,  // `take` refused bytes
};

using CheckedBytes = std::span<const std::uint8_t>;

// One writer's reading: the trusted table last read, the blocks a linked chain has named.
class CheckedReader {
 public:
  explicit CheckedReader(const BlockCheck& check) : check_(check) {}

  // Reads the file's whole chain into `buffer` (a multiple of the block size), a buffer-full at a
  // time, checks every block of it and only then hands `take` the bytes of it that the file
  // keeps, the entry's size at most.
  CheckedRead read(const FileEntry& entry, std::span<std::uint8_t> buffer,
                   const std::function<bool(CheckedBytes)>& take);

 private:
  struct Filled;
  bool admit(std::uint32_t block, bool linked, std::uint32_t& named);
  bool extendRun(std::uint32_t block, Filled& filled, std::span<std::uint8_t> buffer);
  bool blockGood(std::uint32_t block, CheckedBytes bytes);
  CheckedRead hand(Filled& filled, std::span<std::uint8_t> buffer,
                   const std::function<bool(CheckedBytes)>& take);
  void forget(const FileEntry& entry, std::uint32_t named);

  const BlockCheck& check_;
  std::optional<std::array<std::uint8_t, kBlockSize>> table_;
  std::optional<std::uint32_t> tableGroup_;
  // One bit a block below the allocated count: set for the blocks of the linked chain being read,
  // cleared again after it; made with the first linked chain.
  std::vector<bool> named_;
  std::vector<std::uint32_t> blocks_;  // of the buffer-full being filled, in chain order
};

}  // namespace zelk
