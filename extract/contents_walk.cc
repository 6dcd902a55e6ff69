#include "extract/contents_walk.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "extract/file_writer.h"
#include "platform/file_copy.h"
#include "stfs/chain_walk.h"

namespace zelk {
namespace {

enum class Sent : std::uint8_t { Whole, Damaged, Refused };

class ContentsWriter {
 public:
  ContentsWriter(const StfsPackage& package, platform::ByteSink& sink, WriteProgress* progress,
                 const BlockCheck* check)
      : package_(package), sink_(sink), progress_(progress) {
    if (check != nullptr) checked_.emplace(*check);
  }

  // The file's runs through the buffer, a buffer-full at a time.
  Sent send(const FileEntry& entry) {
    if (checked_) return sendChecked(entry);
    const std::span<std::uint8_t> buffer = buffer_.bytes();
    ChainRuns runs(package_, entry.startBlock, entry.blockCount, entry.contiguous, entry.size);
    while (const std::optional<ByteRun> run = runs.next()) {
      for (std::uint64_t done = 0; done < run->length;) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(run->length - done, buffer.size()));
        const std::span<std::uint8_t> bytes = buffer.first(piece);
        if (!package_.source().read(run->offset + done, bytes)) return Sent::Damaged;
        if (!sink_.write(bytes)) return Sent::Refused;
        count(piece, 0);
        done += piece;
      }
    }
    if (runs.damaged()) return Sent::Damaged;
    count(0, 1);
    return Sent::Whole;
  }

  const WriteCounts& written() const { return written_; }

 private:
  Sent sendChecked(const FileEntry& entry) {
    const auto take = [&](CheckedBytes bytes) {
      if (!sink_.write(bytes)) return false;
      count(bytes.size(), 0);
      return true;
    };
    switch (checked_->read(entry, buffer_.bytes(), take)) {
      case CheckedRead::Whole:
        break;
      case CheckedRead::Damaged:
        return Sent::Damaged;
      case CheckedRead::NotTaken:
        return Sent::Refused;
    }
    count(0, 1);
    return Sent::Whole;
  }

  void count(std::uint64_t bytes, std::uint64_t files) {
    written_ += WriteCounts{files, bytes};
    if (progress_ != nullptr) progress_->add(bytes, files);
  }

  const StfsPackage& package_;
  platform::ByteSink& sink_;
  WriteProgress* progress_;
  platform::CopyBuffer buffer_;
  WriteCounts written_;
  std::optional<CheckedReader> checked_;
};

std::optional<ExtractFailure> planFailure(const ExtractionPlan& plan) {
  const std::size_t at = plan.entries.size();
  const std::string text(plan.stopName);
  switch (plan.stop) {
    case PlanStop::None:
      break;
    case PlanStop::UnsafeName:
      return ExtractFailure{FailureKind::UnsafeName, at, text};
    case PlanStop::IllFormedName:
      return ExtractFailure{FailureKind::IllFormedName, at, text};
    case PlanStop::Damaged:
      return ExtractFailure{FailureKind::Damaged, at, text};
  }
  return std::nullopt;
}

void planProgress(const ExtractionPlan& plan, WriteProgress* progress) {
  if (progress == nullptr) return;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  for (const PlannedEntry& planned : plan.entries) {
    const FileEntry& entry = plan.entryOf(planned);
    if (entry.isDirectory) continue;
    bytes += bytesOnDisk(entry);
    ++files;
  }
  progress->plan(bytes, files);
}

}  // namespace

ExtractResult writeContents(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                            const StfsPackage& package, platform::ByteSink& sink,
                            const PlanScope& scope, WriteProgress* progress,
                            const BlockCheck* check) {
  const ExtractionPlan plan = planExtraction(entries, entriesByIndex, package, {}, scope);
  planProgress(plan, progress);
  ContentsWriter writer(package, sink, progress, check);
  ExtractResult result;
  for (std::size_t position = 0; position < plan.entries.size() && !result.failure; ++position) {
    const FileEntry& entry = plan.entryOf(plan.entries[position]);
    if (entry.isDirectory) continue;
    switch (writer.send(entry)) {
      case Sent::Whole:
        break;
      case Sent::Damaged:
        result.failure = ExtractFailure{FailureKind::Damaged, position, std::string(entry.name)};
        break;
      case Sent::Refused:
        result.failure = ExtractFailure{FailureKind::CannotWrite, position, {}};
        break;
    }
  }
  if (!result.failure) result.failure = planFailure(plan);
  if (result.failure) result.status = ExtractStatus::Failed;
  result.written = writer.written();
  return result;
}

}  // namespace zelk
