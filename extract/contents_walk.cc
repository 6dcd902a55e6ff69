/*
 * Sends the contents of a package's files, one after another in table order, into a single byte
 * sink, with no names or folders between them. One walk plans the entries first and ends at the
 * first failure; the other judges each entry up front, notes failures and goes on until the sink
 * refuses. Both give the progress its totals before the first byte is sent, then pass each file
 * through one ContentsWriter, whose counts end up in the result.
 */
#include "extract/contents_walk.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "extract/entry_verdicts.h"
#include "extract/file_writer.h"
#include "platform/file_copy.h"
#include "stfs/chain_walk.h"

namespace zelk {
namespace {

// Tells which side failed: Damaged is the package's and concerns one file, Refused is the sink's
// and ends either walk.
enum class Sent : std::uint8_t { Whole, Damaged, Refused };

// One buffer serves file after file. The package, the sink and the progress are held by reference
// or pointer, so they must outlive the writer. Bytes sent before a file fails stay in the sink and
// in the byte count; that file is not counted.
class ContentsWriter {
 public:
  ContentsWriter(const StfsPackage& package, platform::ByteSink& sink, WriteProgress* progress,
                 const BlockCheck* check)
      : package_(package), sink_(sink), progress_(progress) {
    if (check != nullptr) checked_.emplace(*check);
  }

  // The file's runs through the buffer, a buffer-full at a time.
  Sent send(const FileEntry& entry) {
    // The reader exists only when a check was given, so its presence chooses the path for every
    // file.
    if (checked_) return sendChecked(entry);
    const std::span<std::uint8_t> buffer = buffer_.bytes();
    ChainRuns runs(package_, entry.startBlock, entry.blockCount, entry.contiguous, entry.size);
    while (const std::optional<ByteRun> run = runs.next()) {
      for (std::uint64_t done = 0; done < run->length;) {
        // The minimum is taken in 64 bits, before the cast, so a long run is not cut short where
        // size_t is narrower. With a buffer of 4 bytes, a run of 10 goes out as 4, 4 and 2.
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(run->length - done, buffer.size()));
        const std::span<std::uint8_t> bytes = buffer.first(piece);
        if (!package_.source().read(run->offset + done, bytes)) return Sent::Damaged;
        if (!sink_.write(bytes)) return Sent::Refused;
        count(piece, 0);
        done += piece;
      }
    }
    // The loop ends alike for a finished chain and a broken one, so this must be asked before the
    // file is counted as whole.
    if (runs.damaged()) return Sent::Damaged;
    count(0, 1);
    return Sent::Whole;
  }

  const WriteCounts& written() const { return written_; }

 private:
  Sent sendChecked(const FileEntry& entry) {
    // Returning false reports the sink's refusal, which comes back as NotTaken; bytes are counted
    // only once the sink has accepted them.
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

  // Called with bytes and no file for each piece, then with no bytes and one file at the end, so a
  // file without contents still counts. WriteCounts takes files first, the progress takes bytes
  // first.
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

// A plan that stopped early holds only the entries before the stop, so its size is the position of
// the one at fault: with entries 0 to 4 planned, the failure is at 5.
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
  // The plan's own stop lies after all its entries, so it is told only when each of them was sent;
  // a failure while sending comes earlier and takes precedence.
  if (!result.failure) result.failure = planFailure(plan);
  if (result.failure) result.status = ExtractStatus::Failed;
  result.written = writer.written();
  return result;
}

namespace {

struct JudgedContents {
  EntryJudge::Judgement judgement;
  bool repeat = false;  // of an entry before it: a table that loops, a slot listed again
};

// Each entry's verdict, and the name that failed; a repeat's is that of the first it repeats.
std::vector<JudgedContents> judgeEach(const EntryList& entries,
                                      const EntriesByIndex& entriesByIndex,
                                      const StfsPackage& package, const PlanScope& scope,
                                      Places& places) {
  const std::size_t count = std::min(entries.size(), scope.planned);
  const std::optional<TableCycle> cycle = entries.cycle();
  std::vector<JudgedContents> judged;
  judged.reserve(count);
  EntryJudge judge(entries, entriesByIndex, package, places, scope.strip);
  for (std::size_t number = 0; number < count; ++number) {
    // Entries past the first round copy the verdict one round back. With start 2 and length 3,
    // entry 5 copies entry 2, and entry 8 copies entry 5, itself a copy.
    if (cycle && number >= cycle->start + cycle->length) {
      judged.push_back({judged[number - cycle->length].judgement, true});
      continue;
    }
    // The first entry must be an earlier one, since its verdict is looked up among those already
    // pushed.
    const Position first = judge.firstOf(Position(number));
    if (first.number() != number) {
      judged.push_back({judged[first.number()].judgement, true});
    } else {
      judged.push_back({judge.judge(Position(number)), false});
    }
  }
  return judged;
}

// Repeats are included because the walk sends their contents again; leaving them out would let the
// bytes sent exceed the total.
void planProgress(const EntryList& entries, const std::vector<JudgedContents>& judged,
                  WriteProgress* progress) {
  if (progress == nullptr) return;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  for (std::size_t position = 0; position < judged.size(); ++position) {
    if (entries[position].isDirectory || !isExtracted(judged[position].judgement.judged.verdict)) {
      continue;
    }
    bytes += bytesOnDisk(entries[position]);
    ++files;
  }
  progress->plan(bytes, files);
}

}  // namespace

ExtractResult writeContentsKeepingGoing(const EntryList& entries,
                                        const EntriesByIndex& entriesByIndex,
                                        const StfsPackage& package, platform::ByteSink& sink,
                                        const PlanScope& scope, WriteProgress* progress,
                                        const BlockCheck* check) {
  Places places;
  const std::vector<JudgedContents> judged =
      judgeEach(entries, entriesByIndex, package, scope, places);
  planProgress(entries, judged, progress);
  ContentsWriter writer(package, sink, progress, check);
  ExtractResult result;
  // The names whose failure has been told: an entry beneath a folder that failed has no line.
  std::unordered_set<const char*> told;
  // Names are told apart by address, not by spelling: different entries with equal names each get
  // a line, while entries whose judgement points to the same folder name share one. The names must
  // therefore stay in place during the walk. A repeat returns before it is entered in the set.
  const auto fail = [&](FailureKind kind, std::size_t position, std::string_view name) {
    if (judged[position].repeat || !told.insert(name.data()).second) return;
    result.failures.push_back({kind, position, std::string(name)});
  };
  for (std::size_t position = 0; position < judged.size(); ++position) {
    const FileEntry& entry = entries[position];
    const EntryJudge::Judgement& judgement = judged[position].judgement;
    const EntryVerdict verdict = judgement.judged.verdict;
    if (verdict == EntryVerdict::UnsafeName || verdict == EntryVerdict::IllFormedName) {
      fail(verdict == EntryVerdict::UnsafeName ? FailureKind::UnsafeName
                                               : FailureKind::IllFormedName,
           position, judgement.badName);
      continue;
    }
    // This comes after the name test, so a folder with a bad name is still told, and before the
    // damage test, so a folder judged Damaged adds no failure of its own.
    if (entry.isDirectory) continue;
    if (verdict == EntryVerdict::Damaged) {
      fail(FailureKind::Damaged, position, judgement.badName);
      continue;
    }
    const Sent sent = writer.send(entry);
    if (sent == Sent::Damaged) fail(FailureKind::Damaged, position, entry.name);
    // Added directly and not through fail, which would drop it for a repeat or a name already told
    // and leave the result looking finished.
    if (sent == Sent::Refused) {
      result.failures.push_back({FailureKind::CannotWrite, position, {}});
      break;  // nothing more can reach the sink
    }
  }
  if (!result.failures.empty()) {
    result.status = ExtractStatus::Failed;
    // Failures are added as the walk advances, so the front one has the lowest position.
    result.failure = result.failures.front();
  }
  result.written = writer.written();
  return result;
}

}  // namespace zelk
