// The per-file writer: one file entry's contents from the package to its path beneath the output
// folder. Each writing thread has one, with its own folder handles and copy buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "extract/block_check.h"
#include "extract/extract_result.h"
#include "extract/extracted_times.h"
#include "extract/extraction_plan.h"
#include "extract/file_pieces.h"
#include "extract/write_progress.h"
#include "platform/file_copy.h"
#include "platform/output_tree.h"
#include "platform/staged_file.h"
#include "stfs/chain_walk.h"
#include "stfs/file_table.h"

namespace zelk {

enum class WriteOutcome : std::uint8_t {
  Written,
  NotCreated,    // the file could not be created where it belongs
  OutOfHandles,  // the process had no handle left to create it with: worth another try
  NotWritten,    // the file system took less than all of its contents
  Damaged,       // its blocks did not come (the package file was cut short during the run), or
                 // with a check, one failed it
  Existed,       // something stood at the path already and was left untouched (writeNew, or a
                 // write staged to be placed only where nothing stands)
};

// For platform::tryAgainWithHandlesBack.
inline bool ranOutOfHandles(WriteOutcome outcome) { return outcome == WriteOutcome::OutOfHandles; }

// A write still out of handles once every handle was given back needs more than the process has:
// its file cannot be created.
inline WriteOutcome outOfHandlesAsNotCreated(WriteOutcome outcome) {
  return outcome == WriteOutcome::OutOfHandles ? WriteOutcome::NotCreated : outcome;
}

// What a file puts on disk: its recorded size, or what its blocks hold when that is less.
std::uint64_t bytesOnDisk(const FileEntry& entry);

class FileWriter {
 public:
  // With `times`, each file written whole is given its entry's time before it is closed. With
  // `check`, every block is read and checked before it is written, and a file is put at its path
  // only once whole (block_check.h): one that fails is not created.
  FileWriter(const StfsPackage& package, const platform::OutputTree& tree,
             WriteProgress* progress = nullptr, ExtractedTimes* times = nullptr,
             const BlockCheck* check = nullptr)
      : package_(package), creator_(tree), progress_(progress), times_(times) {
    batch_.reserve(kRunsPerCopy);
    if (check != nullptr) checked_.emplace(*check);
    check_ = check;
  }

  // With a check, large files are cut in pieces that the writers sharing `board` take
  // (file_pieces.h).
  void sharePieces(PieceBoard& board) { board_ = &board; }
  // Does pieces until no writer may post any more.
  void helpUntilNoneLeft();

  // Runs handed to the package's source at once.
  static constexpr std::size_t kRunsPerCopy = 1024;
  // Bytes a batch takes at most while they are counted.
  static constexpr std::uint64_t kBytesPerCountedWrite = std::uint64_t{4} << 20;

  WriteOutcome write(const FileEntry& entry, const PlaceNames& names);
  // As write, but only where nothing stands at the path yet.
  WriteOutcome writeNew(const FileEntry& entry, const PlaceNames& names);
  // Makes every write a writeNew, for a walk whose every place is written once.
  void writeOnlyNew(bool only) { onlyNew_ = only; }
  // Makes every checked write, for a walk whose every place is written once, put its file at its
  // path only where nothing stands there yet, judged once it has checked rather than before: it is
  // written beside its path and renamed to it without replacing. What stands there is left
  // untouched and the write says Existed.
  void writeStagedNew(bool staged) { stagedNew_ = staged; }

  // Closes the folder handles the writer keeps, for a process that has run out of them.
  void handBackFolders() { creator_.handBackFolders(); }

  // From now on each file written whole is given its entry's time (for a walk whose times are
  // known only once its plan is).
  void giveTimes(ExtractedTimes* times) { times_ = times; }

  // What this writer has put on disk so far.
  const WriteCounts& written() const { return written_; }

 private:
  WriteOutcome writeContents(platform::OutputFile& file, const FileEntry& entry);
  WriteOutcome finish(platform::OutputFile& file, const FileEntry& entry, WriteOutcome outcome);
  WriteOutcome writeChecked(const FileEntry& entry, const PlaceNames& names);
  WriteOutcome writeCheckedOverClaim(platform::OutputFile& claim, const FileEntry& entry,
                                     const PlaceNames& names);
  CheckedRead readInPieces(const FileEntry& entry, platform::OutputFile& file);
  void writePiece(const PieceBoard::Claim& claim);
  WriteOutcome placeChecked(platform::StagedFile& staged, const PlaceNames& names);
  std::optional<WriteOutcome> claimAtTurn(const FileEntry& entry, const PlaceNames& names);
  // The one place that counts what has reached the file system.
  void countWritten(std::uint64_t bytes, std::uint64_t files);

  const StfsPackage& package_;
  platform::FileCreator creator_;
  WriteProgress* progress_;
  ExtractedTimes* times_;
  bool onlyNew_ = false;
  bool stagedNew_ = false;
  WriteCounts written_;
  std::vector<ByteRun> batch_;   // reused: one file's runs, a batch at a time
  platform::CopyBuffer buffer_;  // for what the kernel does not copy, and what is checked
  std::optional<CheckedReader> checked_;
  const BlockCheck* check_ = nullptr;
  PieceBoard* board_ = nullptr;
};

}  // namespace zelk
