#include "extract/walk_steps.h"

#include <numeric>

namespace zelk {

void planProgress(std::span<const FileJob> jobs, const ExtractionPlan& plan,
                  WriteProgress* progress) {
  if (progress == nullptr) return;
  const std::uint64_t bytes = std::accumulate(
      jobs.begin(), jobs.end(), std::uint64_t{0}, [&](std::uint64_t sum, const FileJob& job) {
        return sum + bytesOnDisk(plan.entryOf(plan.entries[job.lastPosition]));
      });
  progress->plan(bytes, jobs.size());
}

platform::OpenStatus createFoldersOf(const PlannedEntry& planned, const ExtractionPlan& plan,
                                     platform::OutputTree& tree) {
  const PlaceNames names = plan.namesOf(planned.place);
  return tree.createFolders(plan.entryOf(planned).isDirectory ? names.all() : names.folders());
}

WalkStop planStop(const ExtractionPlan& plan) {
  switch (plan.stop) {
    case PlanStop::None:
      return {};
    case PlanStop::UnsafeName:
      return {plan.entries.size(), FailureKind::UnsafeName};
    case PlanStop::IllFormedName:
      return {plan.entries.size(), FailureKind::IllFormedName};
    case PlanStop::Damaged:
      return {plan.entries.size(), FailureKind::Damaged};
  }
  return {};
}

FailureKind failureKindOf(WriteOutcome outcome) {
  return outcome == WriteOutcome::Damaged ? FailureKind::Damaged : FailureKind::CannotWrite;
}

}  // namespace zelk
