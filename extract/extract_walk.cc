#include "extract/extract_walk.h"

#include <algorithm>
#include <optional>

#include "extract/entry_path.h"
#include "extract/extraction_plan.h"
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
  } else if (stop.kind == FailureKind::CannotWrite) {
    failure.text = plan.pathOf(plan.entries[stop.position].place);
  } else {
    failure.text = plan.entryOf(plan.entries[stop.position]).name;
  }
  return failure;
}

// As writing the entries one by one gives: every entry before the stop handled, the one there
// refused, the rest not reached.
std::vector<EntryOutcome> outcomesOf(const ExtractionPlan& plan, std::size_t entryCount,
                                     const WalkStop& stop) {
  std::vector<EntryOutcome> outcomes(entryCount);
  const std::size_t handled = std::min(stop.position, plan.entries.size());
  for (std::size_t position = 0; position < handled; ++position) {
    outcomes[position].state = plan.entryOf(plan.entries[position]).isDirectory
                                   ? EntryState::FolderMade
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
  if (options.listOutcomes) result.outcomes = outcomesOf(plan, entryCount, end.stop);
  return result;
}

// The entries the outcomes are listed for: those of the scope.
std::size_t walkedCount(const EntryList& entries, const ExtractOptions& options) {
  return std::min(entries.size(), options.scope.planned);
}

}  // namespace

ExtractResult extractEntries(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                             const StfsPackage& package, std::string_view outputFolderPath,
                             const ExtractOptions& options) {
  if (judgesAsItGoes(options)) {
    return extractJudging(entries, entriesByIndex, package, outputFolderPath, options);
  }
  const ExtractionPlan plan =
      planExtraction(entries, entriesByIndex, package, outputFolderPath, options.scope);
  platform::OutputTree tree = outputTreeFor(package, outputFolderPath);
  const WalkEnd end = plan.tableOrderOnly
                          ? writeInTableOrder(plan, package, tree, options.progress, true)
                          : writeInParallel(plan, package, tree, options.workers, options.progress);
  return resultOf(end, plan, walkedCount(entries, options), options);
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
  const WalkEnd end = writeInTableOrder(plan, package, tree, options.progress, false);
  return resultOf(end, plan, walkedCount(entries, options), options);
}

}  // namespace zelk
