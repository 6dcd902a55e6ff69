#include "extract/extract_walk.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "extract/entry_path.h"
#include "extract/extracted_times.h"
#include "extract/extraction_plan.h"
#include "extract/id_index.h"
#include "extract/judging_walk.h"
#include "extract/package_copy.h"
#include "extract/parallel_walk.h"
#include "extract/table_order_walk.h"
#include "platform/output_tree.h"
#include "platform/path_rules.h"

namespace zelk {
namespace {

platform::OutputTree outputTreeFor(const StfsPackage& package, std::string_view outputFolderPath) {
  return platform::OutputTree{platform::toFileSystemPath(outputFolderRoot(outputFolderPath)),
                              packageFileIdentity(package)};
}

ExtractFailure failureAt(const WalkStop& stop, const ExtractionPlan& plan) {
  ExtractFailure failure{stop.kind, stop.position, {}};
  if (stop.position == plan.entries.size()) {
    failure.text = plan.stopName;  // the plan's own stop: the name that failed
  } else if (stop.kind == FailureKind::CannotWrite || stop.kind == FailureKind::Exists) {
    failure.text = plan.pathOf(plan.entries[stop.position].place);
  } else {
    failure.text = plan.entryOf(plan.entries[stop.position]).name;
  }
  return failure;
}

// As writing the entries one by one gives: every entry before the stop handled (those at a place
// skipped left as they were), the one there refused, the rest not reached.
std::vector<EntryOutcome> outcomesOf(const ExtractionPlan& plan, std::size_t entryCount,
                                     const WalkEnd& end) {
  const WalkStop& stop = end.stop;
  std::vector<EntryOutcome> outcomes(entryCount);
  IdVector<PlaceId, bool> skipped(end.skipped.empty() ? 0 : plan.places.size(), false);
  for (const FileJob& job : end.skipped) skipped[plan.entries[job.firstPosition].place] = true;
  const std::size_t handled = std::min(stop.position, plan.entries.size());
  for (std::size_t position = 0; position < handled; ++position) {
    const PlannedEntry& planned = plan.entries[position];
    outcomes[position].state = plan.entryOf(planned).isDirectory            ? EntryState::FolderMade
                               : !skipped.empty() && skipped[planned.place] ? EntryState::Skipped
                                                                            : EntryState::Written;
  }
  if (stop.position < entryCount) outcomes[stop.position] = {EntryState::Refused, stop.kind};
  return outcomes;
}

ExtractResult resultOf(const WalkEnd& end, const ExtractionPlan& plan, std::size_t entryCount,
                       const ExtractOptions& options) {
  ExtractResult result;
  result.written = end.written;
  if (end.stop.position != kNotStopped) {
    result.status = ExtractStatus::Failed;
    result.failure = failureAt(end.stop, plan);
  }
  if (options.listOutcomes) result.outcomes = outcomesOf(plan, entryCount, end);
  return result;
}

// The walk `walk(times)` over the plan; with --times the folders that stand already are noted
// first and the others given their times once it is over.
template <typename Walk>
WalkEnd walkWithTimes(const ExtractionPlan& plan, platform::OutputTree& tree,
                      const ExtractOptions& options, std::vector<TimeNotSet>& timesNotSet,
                      const Walk& walk) {
  if (!options.setTimes) return walk(nullptr);
  ExtractedTimes times(plan);
  times.noteFoldersThere(tree);
  WalkEnd end = walk(&times);
  times.setFolderTimes(end.stop.position, tree);
  timesNotSet = times.notSet();
  return end;
}

// Whether a path is written by file entries of different contents. Writing each path once, with
// its last entry's contents, would then leave the others' blocks unchecked, where writing the
// entries one by one stops at the first of them that fails.
bool pathHoldsOtherContents(const ExtractionPlan& plan) {
  IdVector<PlaceId, const FileEntry*> first(plan.places.size(), nullptr);
  for (const PlannedEntry& planned : plan.entries) {
    const FileEntry& entry = plan.entryOf(planned);
    if (entry.isDirectory) continue;
    const FileEntry*& seen = first[planned.place];
    if (seen == nullptr) {
      seen = &entry;
    } else if (seen->startBlock != entry.startBlock || seen->blockCount != entry.blockCount ||
               seen->contiguous != entry.contiguous || seen->size != entry.size) {
      return true;
    }
  }
  return false;
}

// The entries the outcomes are listed for: those of the scope.
std::size_t walkedCount(const EntryList& entries, const ExtractOptions& options) {
  return std::min(entries.size(), options.scope.planned);
}

}  // namespace

ExtractResult extractEntries(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                             const StfsPackage& package, std::string_view outputFolderPath,
                             const ExtractOptions& options) {
  if (options.keepGoing) {
    return extractJudging(entries, entriesByIndex, package, outputFolderPath, options);
  }
  const ExtractionPlan plan =
      planExtraction(entries, entriesByIndex, package, outputFolderPath, options.scope);
  // With checks, every file entry at a shared path is written, each checked at its turn.
  const bool everyEntry = options.check != nullptr && pathHoldsOtherContents(plan);
  // Where the order of writing could show, which entry first writes a place can too.
  if ((plan.tableOrderOnly || everyEntry) && judgesAsItGoes(options)) {
    return extractJudging(entries, entriesByIndex, package, outputFolderPath, options);
  }
  platform::OutputTree tree = outputTreeFor(package, outputFolderPath);
  std::vector<TimeNotSet> timesNotSet;
  const WalkEnd end = walkWithTimes(plan, tree, options, timesNotSet, [&](ExtractedTimes* times) {
    return plan.tableOrderOnly || everyEntry
               ? writeInTableOrder(plan, package, tree, options.progress, !everyEntry, times,
                                   options.check)
               : writeInParallel(plan, package, tree, options.workers, options.progress,
                                 options.oldFiles, times, options.check);
  });
  ExtractResult result = resultOf(end, plan, walkedCount(entries, options), options);
  result.timesNotSet = std::move(timesNotSet);
  return result;
}

ExtractResult extractEntriesInTableOrder(const EntryList& entries,
                                         const EntriesByIndex& entriesByIndex,
                                         const StfsPackage& package,
                                         std::string_view outputFolderPath,
                                         const ExtractOptions& options) {
  if (judgesAsItGoes(options)) {
    return extractJudging(entries, entriesByIndex, package, outputFolderPath, options);
  }
  const ExtractionPlan plan =
      planExtraction(entries, entriesByIndex, package, outputFolderPath, options.scope);
  platform::OutputTree tree = outputTreeFor(package, outputFolderPath);
  std::vector<TimeNotSet> timesNotSet;
  const WalkEnd end = walkWithTimes(plan, tree, options, timesNotSet, [&](ExtractedTimes* times) {
    return writeInTableOrder(plan, package, tree, options.progress, false, times, options.check);
  });
  ExtractResult result = resultOf(end, plan, walkedCount(entries, options), options);
  result.timesNotSet = std::move(timesNotSet);
  return result;
}

}  // namespace zelk
