/*
 * Cuts a file's block chain into pieces and hands them to several writers, keeping the earliest
 * failure as the file's outcome. pieceStarts walks the chain once, so a piece can be read without
 * its predecessors. A posted file's pieces are claimed in order through take or awaitPiece, and
 * every claim must be answered by finish, or awaitFinished never returns. The claim counters are
 * under the board's mutex, the failure state under the file's own.
 */
#include "extract/file_pieces.h"

#include <algorithm>

namespace zelk {

FileEntry FilePieces::piece(std::size_t index) const {
  FileEntry piece = entry_;
  const std::uint32_t first = kBlocksPerPiece * static_cast<std::uint32_t>(index);
  piece.startBlock = starts_[index];
  // The index must be below count(), or the subtraction wraps. With 5000 blocks, piece 2 starts at
  // block 4096 and gets 904.
  piece.blockCount = std::min(kBlocksPerPiece, entry_.blockCount - first);
  const std::uint64_t offset = offsetOf(index);
  // The rest of the file from here on, which can exceed what this piece's blocks hold.
  piece.size = entry_.size > offset ? static_cast<std::uint32_t>(entry_.size - offset) : 0;
  return piece;
}

bool FilePieces::wanted(std::size_t index) const {
  const std::lock_guard lock(mutex_);
  return index < firstFailed_;
}

void FilePieces::failed(std::size_t index, CheckedRead outcome) {
  const std::lock_guard lock(mutex_);
  // The lowest index wins whatever the timing: if piece 5 fails, then 3, then 4, the outcome is
  // that of 3.
  if (index >= firstFailed_) return;
  firstFailed_ = index;
  outcome_ = outcome;
}

CheckedRead FilePieces::outcome() const {
  const std::lock_guard lock(mutex_);
  return outcome_;
}

void PieceBoard::post(FilePieces& file) {
  {
    const std::lock_guard lock(mutex_);
    posted_.push_back(&file);
  }
  changed_.notify_all();
}

std::optional<PieceBoard::Claim> PieceBoard::take(const FilePieces* only) {
  const std::lock_guard lock(mutex_);
  return takeLocked(only);
}

std::optional<PieceBoard::Claim> PieceBoard::takeLocked(const FilePieces* only) {
  for (FilePieces* file : posted_) {
    if (only != nullptr && file != only) continue;
    if (file->next_ < file->count()) return Claim{file, file->next_++};
  }
  return std::nullopt;
}

void PieceBoard::finish(const Claim& claim) {
  {
    const std::lock_guard lock(mutex_);
    // After the unlock the waiting writer may destroy the file, so it must not be touched again.
    ++claim.file->finished_;
  }
  changed_.notify_all();
}

void PieceBoard::awaitFinished(FilePieces& file) {
  std::unique_lock lock(mutex_);
  // Off the board first, so that next_ stands still while the taken pieces finish.
  std::erase(posted_, &file);
  changed_.wait(lock, [&] { return file.finished_ == file.next_; });
}

void PieceBoard::addHolder() {
  const std::lock_guard lock(mutex_);
  ++holders_;
}

void PieceBoard::dropHolder() {
  {
    const std::lock_guard lock(mutex_);
    --holders_;
  }
  changed_.notify_all();
}

std::optional<PieceBoard::Claim> PieceBoard::awaitPiece() {
  std::unique_lock lock(mutex_);
  std::optional<Claim> claim;
  changed_.wait(lock, [&] {
    // The test itself claims the piece, and comes before the holder count so that leftover pieces
    // are still handed out.
    claim = takeLocked(nullptr);
    return claim || holders_ == 0;
  });
  return claim;
}

std::optional<std::vector<std::uint32_t>> pieceStarts(const FileEntry& entry,
                                                      const BlockCheck& check) {
  std::vector<std::uint32_t> starts;
  if (entry.contiguous) {
    for (std::uint32_t first = 0; first < entry.blockCount; first += kBlocksPerPiece) {
      starts.push_back(entry.startBlock + first);
    }
    return starts;  // each piece checks its blocks' range as it reads them
  }
  const StfsPackage& package = check.package();
  std::vector<bool> named(check.allocatedBlocks(), false);
  std::uint32_t block = entry.startBlock;
  for (std::uint32_t i = 0; i < entry.blockCount; ++i) {
    // The repeat test also ends a chain that loops.
    if (block >= named.size() || !package.holdsBlock(block) || named[block]) return std::nullopt;
    named[block] = true;
    if (i % kBlocksPerPiece == 0) starts.push_back(block);
    if (i + 1 == entry.blockCount) break;
    const std::optional<std::uint32_t> next = package.nextBlockOf(block);
    if (!next) return std::nullopt;
    block = *next;
  }
  return starts;
}

}  // namespace zelk
