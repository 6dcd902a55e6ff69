// Judging the file table's chain and every file's against what hashing found, for tables of
// millions of entries naming long or looping chains, at a cost bounded by the blocks rather than
// by what the entries claim.
//
// A contiguous chain is a range: its first bad block is found in a few steps (verify/block_bits.h).
// A linked chain from a block meets the same things whichever entry names it, so what the chain
// from each block meets is worked out once, for every block on the way, and remembered: where it
// goes wrong (a bad block, a block outside, a field that did not come, or a block it has met
// before) and after how many blocks. A chain of `count` blocks goes wrong when that distance is
// below its count. All the chains of a package together follow each block once, plus one look
// per entry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stfs/file_table.h"
#include "stfs/package_header.h"
#include "verify/block_bits.h"
#include "verify/verify_report.h"

namespace zelk {

// A verdict, in order along the chain: a block at or above the allocated count, or bad, is
// Damaged; one met before in the chain, Looping; a block outside the package (or a next-block
// field that did not come), Unreadable.
class ChainJudge {
 public:
  // `words`: the block_word of every data block below the allocated count that the package
  // holds whole (verify/block_hashing.h); blocks from words.size() on lie outside.
  ChainJudge(std::vector<std::uint32_t> words, std::uint32_t allocatedBlocks);

  // Marks the blocks a chain reaches: a contiguous chain's range, and every block on the
  // next-block links from a linked chain's first block. Every chain is covered before the first
  // is judged, as judging overwrites the links.
  void cover(std::uint32_t start, std::uint32_t count, bool contiguous);
  ChainCheck judge(std::uint32_t start, std::uint32_t count, bool contiguous);

  // The bad blocks that no chain covered.
  std::uint64_t unreferencedBad() const { return unclaimedBad_.count(); }

  // What judging holds for each block, at most: its word, its distance and two bits.
  static constexpr std::uint64_t kBytesPerBlock = 4 + 4 + 1;

 private:
  struct Event {
    std::uint32_t distance = 0;  // the position in the chain where it goes wrong
    ChainState state = ChainState::Ok;
    std::uint32_t block = 0;
  };

  Event eventFrom(std::uint32_t start);
  Event walkFrom(std::uint32_t start);
  ChainState outsideState(std::uint32_t block) const;

  std::vector<std::uint32_t> words_;
  std::vector<std::uint32_t> distances_;  // made with the first linked chain judged
  std::uint32_t allocated_;
  std::uint32_t held_;
  BlockBits bad_;
  BlockBits unclaimedBad_;  // bad blocks that no chain has covered yet
};

struct ChainsJudged {
  ChainCheck fileTable;
  std::vector<FileCheck> files;  // every file entry, in table order
  std::uint64_t unreferencedBad = 0;
};

// The file table's chain (from the header's fields, always linked) and every file's.
ChainsJudged judgeChains(std::vector<std::uint32_t> words, std::uint32_t allocatedBlocks,
                         const PackageHeader& header, std::span<const FileEntry> entries);

}  // namespace zelk
