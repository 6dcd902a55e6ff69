#include "extract/judging_walk.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "extract/entry_path.h"
#include "extract/extracted_times.h"
#include "extract/extraction_plan.h"
#include "extract/file_writer.h"
#include "extract/package_copy.h"
#include "extract/walk_steps.h"
#include "platform/out_of_handles.h"
#include "platform/path_rules.h"

namespace zelk {
namespace {

// What the run knows of a place as a disk takes it.
enum class PlaceUse : std::uint8_t {
  Unjudged,  // no entry of the run has written it yet
  OldThere,  // something stood there before the run, and stays
  Written,   // the run has written a file there
  Folder,    // the run has made a folder there, or tried to
};

struct Judged {
  EntryVerdict verdict = EntryVerdict::Ok;
  std::string_view badName;  // the stored name that failed, when one did
  Position repeats;          // the first entry this one repeats, when it repeats one
};

class JudgingWalk {
 public:
  JudgingWalk(const EntryList& entries, const StfsPackage& package,
              std::string_view outputFolderPath, const ExtractOptions& options)
      : plan_(entries, outputFolderPath),
        options_(options),
        tree_(platform::toFileSystemPath(outputFolderRoot(outputFolderPath)),
              packageFileIdentity(package)),
        writer_(package, tree_, options.progress, nullptr, options.check) {}

  void judgeAll(const EntriesByIndex& entriesByIndex, const StfsPackage& package,
                std::size_t count) {
    judged_.resize(count);
    plan_.entries.reserve(count);
    EntryJudge judge(plan_.entryList(), entriesByIndex, package, plan_.places,
                     options_.scope.strip);
    for (std::size_t number = 0; number < count; ++number) {
      const Position position(number);
      Judged& judged = judged_[number];
      const auto& cycle = plan_.cycle;
      if (cycle && number >= cycle->start + cycle->length) {
        // After the first cycle of a table that loops, each entry repeats the one a cycle before.
        const std::size_t before = number - cycle->length;
        judged.repeats =
            judged_[before].repeats.isNone() ? Position(before) : judged_[before].repeats;
      } else if (const Position first = judge.firstOf(position); first != position) {
        judged.repeats = first;
      }
      if (!judged.repeats.isNone()) {
        plan_.entries.push_back({position, plan_.entries[judged.repeats.number()].place});
        continue;
      }
      const EntryJudge::Judgement judgement = judge.judge(position);
      judged.verdict = judgement.judged.verdict;
      judged.badName = judgement.badName;
      plan_.entries.push_back({position, judgement.judged.place});
    }
  }

  ExtractResult walk(const EntryList& entries, std::size_t count) {
    plan_.onDisk = DiskPlaces(plan_.places, entries);
    use_ = IdVector<PlaceId, PlaceUse>(plan_.places.size(), PlaceUse::Unjudged);
    lastContents_ = IdVector<PlaceId, Position>(plan_.places.size(), Position::none());
    planProgress();
    std::optional<ExtractedTimes> times;
    if (options_.setTimes) {
      times.emplace(plan_);
      times->noteFoldersThere(tree_);
      writer_.giveTimes(&*times);
    }
    std::vector<EntryOutcome> outcomes(count);
    std::size_t handled = 0;
    while (handled < count) {
      outcomes[handled] = step(handled, outcomes);
      const bool refused = outcomes[handled++].state == EntryState::Refused;
      if (!options_.keepGoing && refused) break;
    }
    ExtractResult result;
    if (times) {
      times->setFolderTimes(handled, tree_);
      result.timesNotSet = times->notSet();
    }
    result.written = writer_.written();
    if (!failures_.empty()) {
      result.status = ExtractStatus::Failed;
      result.failure = failures_.front();
    }
    result.failures = std::move(failures_);
    if (options_.listOutcomes) result.outcomes = std::move(outcomes);
    return result;
  }

 private:
  void planProgress() {
    if (options_.progress == nullptr) return;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    for (std::size_t position = 0; position < judged_.size(); ++position) {
      const FileEntry& entry = plan_.entryOf(plan_.entries[position]);
      if (entry.isDirectory || !judged_[position].repeats.isNone() ||
          !isExtracted(judged_[position].verdict)) {
        continue;
      }
      bytes += bytesOnDisk(entry);
      ++files;
    }
    options_.progress->plan(bytes, files);
  }

  EntryOutcome step(std::size_t position, const std::vector<EntryOutcome>& outcomes) {
    const Judged& judged = judged_[position];
    const PlannedEntry& planned = plan_.entries[position];
    if (!judged.repeats.isNone()) return repeatStep(position, outcomes[judged.repeats.number()]);
    if (judged.verdict == EntryVerdict::Damaged) {
      createFoldersOf(planned, plan_, tree_);  // made all the same, as zelk_extract makes them
      useFoldersOf(planned);
      return fail(position, FailureKind::Damaged, judged.badName);
    }
    if (!isExtracted(judged.verdict)) {
      // Entries beneath a folder whose name failed fail with it, without a line of their own.
      if (!namesFailed_.insert(judged.badName.data()).second) return {};
      return fail(position,
                  judged.verdict == EntryVerdict::UnsafeName ? FailureKind::UnsafeName
                                                             : FailureKind::IllFormedName,
                  judged.badName);
    }
    useFoldersOf(planned);
    // A directory entry's folders, or those above a file.
    platform::tryAgainWithHandlesBack([&] { return createFoldersOf(planned, plan_, tree_); },
                                      [&] { writer_.handBackFolders(); });
    if (plan_.entryOf(planned).isDirectory) return {EntryState::FolderMade};
    return writeFile(position, Position(position), true);
  }

  // An entry that repeats one before it: that one's outcome, without a line. Only a file whose
  // path holds another entry's contents by now is written again.
  EntryOutcome repeatStep(std::size_t position, const EntryOutcome& first) {
    const PlannedEntry& planned = plan_.entries[position];
    if (first.state != EntryState::Written) return first;
    const PlaceId diskPlace = plan_.onDisk.of(planned.place);
    if (diskPlace == kOutputFolder || lastContents_[diskPlace] == judged_[position].repeats) {
      return first;
    }
    writeFile(position, judged_[position].repeats, false);
    return first;
  }

  // `contents`: the entry whose contents these are, a repeat counted as the one it repeats.
  EntryOutcome writeFile(std::size_t position, Position contents, bool withLine) {
    const PlannedEntry& planned = plan_.entries[position];
    // A place a disk takes as the output folder is the run's folder, whatever the run did.
    PlaceUse folder = PlaceUse::Folder;
    const PlaceId diskPlace = plan_.onDisk.of(planned.place);
    PlaceUse& use = diskPlace == kOutputFolder ? folder : use_[diskPlace];
    if (use == PlaceUse::OldThere) return oldThere(position, withLine);
    // Where the run wanted a folder, what stands there is taken as the run's folder: it is never
    // replaced, and the entry fails as a file where a folder stands fails.
    const bool judging = use != PlaceUse::Written && options_.oldFiles != OldFiles::Replace;
    WriteOutcome outcome = writeHandingBack(plan_.entryOf(planned), planned.place, judging);
    if (outcome == WriteOutcome::Existed && use == PlaceUse::Unjudged) {
      use = PlaceUse::OldThere;
      return oldThere(position, withLine);
    }
    if (outcome == WriteOutcome::Existed) outcome = WriteOutcome::NotCreated;
    if (outcome != WriteOutcome::NotCreated && diskPlace != kOutputFolder) {
      use = PlaceUse::Written;
      lastContents_[diskPlace] = contents;
    }
    if (outcome == WriteOutcome::Written) return {EntryState::Written};
    if (!withLine) return {EntryState::Refused, failureKindOf(outcome)};
    if (outcome == WriteOutcome::Damaged) {
      return fail(position, FailureKind::Damaged, plan_.entryOf(planned).name);
    }
    return fail(position, FailureKind::CannotWrite, plan_.pathOf(planned.place));
  }

  EntryOutcome oldThere(std::size_t position, bool withLine) {
    if (options_.oldFiles == OldFiles::Skip) return {EntryState::Skipped};
    if (!withLine) return {EntryState::Refused, FailureKind::Exists};
    return fail(position, FailureKind::Exists, plan_.pathOf(plan_.entries[position].place));
  }

  // A write that ran out of handles, tried once more with every folder handle given back.
  WriteOutcome writeHandingBack(const FileEntry& entry, PlaceId place, bool onlyNew) {
    const PlaceNames names = plan_.namesOf(place);
    return outOfHandlesAsNotCreated(platform::tryAgainWithHandlesBack(
        [&] { return onlyNew ? writer_.writeNew(entry, names) : writer_.write(entry, names); },
        [&] {
          writer_.handBackFolders();
          tree_.handBackFolders();
        }));
  }

  // The folders above the entry's place, and a directory entry's own, are the run's folders.
  void useFoldersOf(const PlannedEntry& planned) {
    PlaceId place = planned.place;
    if (!plan_.entryOf(planned).isDirectory) place = plan_.places[place].parent;
    for (; place != kOutputFolder; place = plan_.places[place].parent) {
      const PlaceId diskPlace = plan_.onDisk.of(place);
      if (diskPlace == kOutputFolder) break;
      PlaceUse& use = use_[diskPlace];
      if (use != PlaceUse::Unjudged) break;  // and those above it have been used too
      use = PlaceUse::Folder;
    }
  }

  EntryOutcome fail(std::size_t position, FailureKind kind, std::string_view text) {
    failures_.push_back({kind, position, std::string(text)});
    return {EntryState::Refused, kind};
  }

  ExtractionPlan plan_;
  const ExtractOptions& options_;
  platform::OutputTree tree_;
  FileWriter writer_;
  std::vector<Judged> judged_;
  IdVector<PlaceId, PlaceUse> use_;
  IdVector<PlaceId, Position> lastContents_;  // whose contents a place holds, as written
  std::unordered_set<const char*> namesFailed_;
  std::vector<ExtractFailure> failures_;
};

}  // namespace

ExtractResult extractJudging(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                             const StfsPackage& package, std::string_view outputFolderPath,
                             const ExtractOptions& options) {
  const std::size_t count = std::min(entries.size(), options.scope.planned);
  JudgingWalk walk(entries, package, outputFolderPath, options);
  walk.judgeAll(entriesByIndex, package, count);
  return walk.walk(entries, count);
}

}  // namespace zelk
