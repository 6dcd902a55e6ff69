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
  if (onlyNew_) return writeNew(entry, names);
  platform::CreatedFile created = creator_.createFile(names.folders(), entry.name);
  switch (created.status) {
    case platform::OpenStatus::Opened:
      return finish(*created.file, writeContents(*created.file, entry));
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
      return finish(*made.created.file, writeContents(*made.created.file, entry));
    case platform::OpenStatus::OutOfHandles:
      return WriteOutcome::OutOfHandles;
    case platform::OpenStatus::Refused:
      break;
  }
  return WriteOutcome::NotCreated;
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
// file written whole is written only once its close says so.
WriteOutcome FileWriter::finish(platform::OutputFile& file, WriteOutcome outcome) {
  if (outcome != WriteOutcome::Written) {
    file.cutBack();
    return outcome;
  }
  if (!file.close()) return WriteOutcome::NotWritten;
  countWritten(0, 1);
  return outcome;
}

void FileWriter::countWritten(std::uint64_t bytes, std::uint64_t files) {
  written_.bytes += bytes;
  written_.files += files;
  if (progress_ != nullptr) progress_->add(bytes, files);
}

}  // namespace zelk
