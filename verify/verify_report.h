// What checking a package's hashes and signature found: every problem, in the package's own
// terms, for the driver to word. Nothing here prints.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk {

enum class SignatureState {
  Good,
  Bad,
  NotCheckable,  // LIVE and PIRS: signed with a key that no package holds
};

// How a chain (the file table's, or a file's) stands against the hash tree.
enum class ChainState {
  Ok,
  Damaged,     // a block whose hash fails, whose table is not trusted, or at or above the
               // allocated count
  Looping,     // the chain comes back to a block it already named
  Unreadable,  // the chain leaves the package
};

struct ChainCheck {
  ChainState state = ChainState::Ok;
  std::uint32_t block = 0;  // the data block where it went wrong; 0 when Ok
};

// A hash table that failed against its parent's entry (or lies outside the file); the tables
// beneath it are untrusted with it and are not listed.
struct BadTable {
  unsigned level = 0;
  std::uint32_t firstBlock = 0;  // the data blocks it covers
  std::uint32_t lastBlock = 0;
};

// A level-0 table whose trusted copy is not the copy that extraction reads.
struct BlockRange {
  std::uint32_t firstBlock = 0;
  std::uint32_t lastBlock = 0;
};

struct FileCheck {
  std::size_t index = 0;  // the entry's index in the file table
  ChainCheck chain;
};

struct VerifyReport {
  // The allocated count is above what a three-level tree covers: nothing else was checked.
  bool beyondTreeCover = false;
  bool headerHashGood = false;
  bool topHashGood = false;
  SignatureState signature = SignatureState::NotCheckable;
  std::vector<BadTable> badTables;  // in the order of the blocks they cover, lower levels first
  ChainCheck fileTable;
  std::vector<FileCheck> files;     // every file entry (folders have no chain), in table order
  std::uint64_t blocksChecked = 0;  // data blocks hashed: each block below the allocated count once
  std::uint64_t unreferencedBad = 0;  // blocks on no chain whose hash fails (information only)
  std::vector<BlockRange> copyRuleDiffers;

  std::size_t damagedFiles() const {
    return static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(),
                      [](const FileCheck& file) { return file.chain.state != ChainState::Ok; }));
  }
  // A LIVE or PIRS package whose tree holds is verified: its signature cannot be checked.
  bool verified() const {
    return !beyondTreeCover && headerHashGood && topHashGood && badTables.empty() &&
           signature != SignatureState::Bad && fileTable.state == ChainState::Ok &&
           damagedFiles() == 0;
  }
};

}  // namespace zelk
