#include "extract/file_writer.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "extract/package_copy.h"

namespace zelk {

std::uint64_t bytesOnDisk(const FileEntry& entry) {
  return std::min<std::uint64_t>(entry.size, std::uint64_t{kBlockSize} * entry.blockCount);
}

// The plan has checked the whole chain against the package's length; the runs go from the
// package to the file, a batch at a time.
WriteOutcome FileWriter::write(const FileEntry& entry, const PlaceNames& names) {
  if (checked_ && (stagedNew_ || !onlyNew_)) return writeChecked(entry, names);
  if (onlyNew_) return writeNew(entry, names);
  platform::CreatedFile created = creator_.createFile(names.folders(), entry.name);
  switch (created.status) {
    case platform::OpenStatus::Opened:
      return finish(*created.file, entry, writeContents(*created.file, entry));
    case platform::OpenStatus::OutOfHandles:
      return WriteOutcome::OutOfHandles;
    case platform::OpenStatus::Refused:
      break;
  }
  return WriteOutcome::NotCreated;
}

WriteOutcome FileWriter::writeNew(const FileEntry& entry, const PlaceNames& names) {
  platform::FileCreator::NewFile made = creator_.createNewFile(names.folders(), entry.name);
  if (made.existed) return WriteOutcome::Existed;
  switch (made.created.status) {
    case platform::OpenStatus::Opened:
      if (checked_) return writeCheckedOverClaim(*made.created.file, entry, names);
      return finish(*made.created.file, entry, writeContents(*made.created.file, entry));
    case platform::OpenStatus::OutOfHandles:
      return WriteOutcome::OutOfHandles;
    case platform::OpenStatus::Refused:
      break;
  }
  return WriteOutcome::NotCreated;
}

// The path is claimed by the exclusive create, so nothing that stood before the run is touched;
// the checked file is then put over the empty claim, and a file that fails takes the claim away.
WriteOutcome FileWriter::writeCheckedOverClaim(platform::OutputFile& claim, const FileEntry& entry,
                                               const PlaceNames& names) {
  if (!claim.close()) return WriteOutcome::NotWritten;
  const WriteOutcome outcome = writeChecked(entry, names);
  if (outcome != WriteOutcome::Written) {
    const platform::FolderChain::Opened folder = creator_.openFolder(names.folders());
    if (folder.status == platform::OpenStatus::Opened) {
      platform::tree::removeStaged(folder.handle, entry.name);
    }
  }
  return outcome;
}

// For a checked file that failed, at its turn: the outcome of the exclusive create that would
// have claimed its path before the contents, when it claims nothing. The folders are made on the
// way, and what it creates is taken away again.
std::optional<WriteOutcome> FileWriter::claimAtTurn(const FileEntry& entry,
                                                    const PlaceNames& names) {
  platform::FileCreator::NewFile made = creator_.createNewFile(names.folders(), entry.name);
  if (made.existed) return WriteOutcome::Existed;
  switch (made.created.status) {
    case platform::OpenStatus::Opened:
      break;
    case platform::OpenStatus::OutOfHandles:
      return WriteOutcome::OutOfHandles;
    case platform::OpenStatus::Refused:
      return WriteOutcome::NotCreated;
  }
  made.created.file->close();
  const platform::FolderChain::Opened folder = creator_.openFolder(names.folders());
  if (folder.status == platform::OpenStatus::Opened) {
    platform::tree::removeStaged(folder.handle, entry.name);
  }
  return std::nullopt;
}

WriteOutcome FileWriter::writeContents(platform::OutputFile& file, const FileEntry& entry) {
  // Space placed at once costs the file system less than space found page by page; for a small
  // file the call would cost more than it saves.
  constexpr std::uint64_t kSmallestExpected = std::uint64_t{1} << 20;
  if (const std::uint64_t bytes = bytesOnDisk(entry); bytes >= kSmallestExpected) {
    file.expectBytes(bytes);
  }
  ChainRuns runs(package_, entry.startBlock, entry.blockCount, entry.contiguous, entry.size);
  // While a progress line looks on, a write takes a few MiB at most, so that a single large file
  // moves the line on a slow disk too; a full batch is hundreds of MiB.
  const std::uint64_t mostBytes =
      progress_ == nullptr ? std::numeric_limits<std::uint64_t>::max() : kBytesPerCountedWrite;
  for (;;) {
    batch_.clear();
    std::uint64_t batchBytes = 0;
    bool ended = false;
    while (batch_.size() < kRunsPerCopy && batchBytes < mostBytes) {
      const std::optional<ByteRun> run = runs.next();
      if (!run) {
        ended = true;
        break;
      }
      batch_.push_back(*run);
      batchBytes += run->length;
    }
    switch (copyPackageRuns(package_, batch_, file, buffer_)) {
      case platform::CopyResult::Copied:
        break;
      case platform::CopyResult::ReadShort:
        return WriteOutcome::Damaged;
      case platform::CopyResult::WriteFailed:
        return WriteOutcome::NotWritten;
    }
    countWritten(batchBytes, 0);
    if (ended) return runs.damaged() ? WriteOutcome::Damaged : WriteOutcome::Written;
  }
}

// A file that failed keeps only the bytes that reached it, and gives back the space placed for
// the rest; whether it is cut back or not, the failure that stopped it is the one reported. A
// file written whole is written only once its close says so; its time is set before, through
// the handle that wrote it.
WriteOutcome FileWriter::finish(platform::OutputFile& file, const FileEntry& entry,
                                WriteOutcome outcome) {
  if (outcome != WriteOutcome::Written) {
    file.cutBack();
    return outcome;
  }
  if (times_ != nullptr) times_->setFileTime(file, entry);
  if (!file.close()) return WriteOutcome::NotWritten;
  countWritten(0, 1);
  return outcome;
}

// Written beside its path from the checked buffer-fulls, and renamed into place once the last
// block has checked: what stood at the path stays as it was until then, and after a failure. Its
// folders are made then, as the one-by-one walk makes them, whether the file is placed or failed.
WriteOutcome FileWriter::writeChecked(const FileEntry& entry, const PlaceNames& names) {
  platform::Staged staged = platform::createStaged(creator_, names.folders(), entry.name);
  if (staged.status != platform::OpenStatus::Opened) {
    return staged.status == platform::OpenStatus::OutOfHandles ? WriteOutcome::OutOfHandles
                                                               : WriteOutcome::NotCreated;
  }
  platform::OutputFile& file = staged.staged->file();
  const auto take = [&](CheckedBytes bytes) {
    if (!file.writeAll(std::span(&bytes, 1))) return false;
    countWritten(bytes.size(), 0);
    return true;
  };
  const CheckedRead read = board_ != nullptr && piecesOf(entry) > 0
                               ? readInPieces(entry, file)
                               : checked_->read(entry, buffer_.bytes(), take);
  if (read == CheckedRead::Whole) {
    if (times_ != nullptr) times_->setFileTime(file, entry);  // a rename keeps it
    return placeChecked(*staged.staged, names);
  }
  // Given up while the handle of the folder it stands in is still the creator's.
  staged.staged->giveUp();
  if (stagedNew_) {
    if (const std::optional<WriteOutcome> claimed = claimAtTurn(entry, names)) return *claimed;
  } else {
    creator_.openFolder(names.folders());
  }
  return read == CheckedRead::Damaged ? WriteOutcome::Damaged : WriteOutcome::NotWritten;
}

// Posts the file's pieces and takes them until none is left, then waits for those the others
// took: the file is whole once every piece checked and was written.
CheckedRead FileWriter::readInPieces(const FileEntry& entry, platform::OutputFile& file) {
  std::optional<std::vector<std::uint32_t>> starts = pieceStarts(entry, *check_);
  if (!starts) return CheckedRead::Damaged;
  file.expectBytes(bytesOnDisk(entry));
  FilePieces pieces(entry, std::move(*starts), file);
  board_->post(pieces);
  while (const std::optional<PieceBoard::Claim> claim = board_->take(&pieces)) writePiece(*claim);
  board_->awaitFinished(pieces);
  return pieces.outcome();
}

void FileWriter::writePiece(const PieceBoard::Claim& claim) {
  FilePieces& pieces = *claim.file;
  if (pieces.wanted(claim.index)) {
    std::uint64_t at = FilePieces::offsetOf(claim.index);
    const auto take = [&](CheckedBytes bytes) {
      if (!pieces.file().writeAt(at, bytes)) return false;
      at += bytes.size();
      countWritten(bytes.size(), 0);
      return true;
    };
    const CheckedRead read = checked_->read(pieces.piece(claim.index), buffer_.bytes(), take);
    if (read != CheckedRead::Whole) pieces.failed(claim.index, read);
  }
  board_->finish(claim);
}

void FileWriter::helpUntilNoneLeft() {
  if (board_ == nullptr) return;
  while (const std::optional<PieceBoard::Claim> claim = board_->awaitPiece()) writePiece(*claim);
}

// Makes the file's folders and renames it into the innermost. Out of handles, the file is given
// up first, as the handles are then given back: the whole write is tried again.
WriteOutcome FileWriter::placeChecked(platform::StagedFile& staged, const PlaceNames& names) {
  const platform::FolderChain::Opened folder = creator_.openFolder(names.folders());
  if (folder.status != platform::OpenStatus::Opened) {
    staged.giveUp();
    return folder.status == platform::OpenStatus::OutOfHandles ? WriteOutcome::OutOfHandles
                                                               : WriteOutcome::NotCreated;
  }
  switch (stagedNew_ ? staged.placeNew(folder.handle) : staged.place(folder.handle)) {
    case platform::StagedFile::Placed::Placed:
      break;
    case platform::StagedFile::Placed::NotWritten:
      return WriteOutcome::NotWritten;
    case platform::StagedFile::Placed::Occupied:
      return WriteOutcome::Existed;
    case platform::StagedFile::Placed::OutOfHandles:
      return WriteOutcome::OutOfHandles;
    case platform::StagedFile::Placed::Refused:
      return WriteOutcome::NotCreated;
  }
  countWritten(0, 1);
  return WriteOutcome::Written;
}

void FileWriter::countWritten(std::uint64_t bytes, std::uint64_t files) {
  written_.bytes += bytes;
  written_.files += files;
  if (progress_ != nullptr) progress_->add(bytes, files);
}

}  // namespace zelk
