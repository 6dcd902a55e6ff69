// A large file checked by every writer at once (`zelk extract --verify`): its chain cut into
// pieces of a few MiB of blocks, each read, checked and written at its own offset of the staged
// file by whichever writer takes it, one piece a writer at a time, so that memory stays one
// buffer a writer whatever the file's size. The writer that staged the file posts it on the
// board, takes pieces itself and places the file once every piece is done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "extract/block_check.h"
#include "platform/output_tree.h"
#include "stfs/file_table.h"

namespace zelk {

// Blocks a piece, and the fewest pieces worth cutting a file into.
inline constexpr std::uint32_t kBlocksPerPiece = 2048;  // 8 MiB
inline constexpr std::uint32_t kFewestPieces = 3;

// The pieces a file is cut into when checked by several writers; 0 for one read in one go.
inline std::uint32_t piecesOf(const FileEntry& entry) {
  return entry.blockCount >= kBlocksPerPiece * kFewestPieces
             ? (entry.blockCount + kBlocksPerPiece - 1) / kBlocksPerPiece
             : 0;
}

class FilePieces {
 public:
  // `starts`: the first block of each piece, in chain order.
  FilePieces(const FileEntry& entry, std::vector<std::uint32_t> starts, platform::OutputFile& file)
      : entry_(entry), starts_(std::move(starts)), file_(file) {}

  std::size_t count() const { return starts_.size(); }

  // The piece as an entry of its own, `offset` bytes into the file.
  FileEntry piece(std::size_t index) const;
  static std::uint64_t offsetOf(std::size_t index) {
    return std::uint64_t{kBlocksPerPiece} * kBlockSize * index;
  }
  platform::OutputFile& file() { return file_; }

  // Whether a piece still needs doing: none after one that failed.
  bool wanted(std::size_t index) const;
  // The piece failed: the file fails with the first failed piece's outcome, as read in order.
  void failed(std::size_t index, CheckedRead outcome);
  CheckedRead outcome() const;

 private:
  friend class PieceBoard;
  FileEntry entry_;
  std::vector<std::uint32_t> starts_;
  platform::OutputFile& file_;
  std::size_t next_ = 0;      // the next piece to take; under the board's lock
  std::size_t finished_ = 0;  // pieces done or passed over; under the board's lock
  mutable std::mutex mutex_;
  std::size_t firstFailed_ = std::numeric_limits<std::size_t>::max();
  CheckedRead outcome_ = CheckedRead::Whole;
};

// The files whose pieces are there to take.
class PieceBoard {
 public:
  struct Claim {
    FilePieces* file;
    std::size_t index;
  };

  void post(FilePieces& file);
  // A piece of `only` when given, else of any posted file; nothing when none is left.
  std::optional<Claim> take(const FilePieces* only = nullptr);
  // The claimed piece is done (or passed over).
  void finish(const Claim& claim);
  // Takes `file` off the board and waits until every piece taken of it is finished.
  void awaitFinished(FilePieces& file);

  // Writers that may still post files; one that stops holding jobs says so.
  void addHolder();
  void dropHolder();
  // Waits until a piece is there to take, or until no writer may post any more: nothing then.
  std::optional<Claim> awaitPiece();

 private:
  std::optional<Claim> takeLocked(const FilePieces* only);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FilePieces*> posted_;
  unsigned holders_ = 0;
};

// Where each piece of the file's chain begins; nothing when the chain fails on the way (a block
// out of range, a link missing, a block named twice), as its reading in one go would.
std::optional<std::vector<std::uint32_t>> pieceStarts(const FileEntry& entry,
                                                      const BlockCheck& check);

}  // namespace zelk
