#include "extract/walk_steps.h"

#include <numeric>

#include "platform/out_of_handles.h"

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

std::size_t failurePosition(const FileJob& job, WriteOutcome outcome) {
  return outcome == WriteOutcome::NotCreated ? job.firstPosition : job.lastPosition;
}

namespace {

bool spans(const FileJob& job, std::size_t failed) {
  return job.firstPosition < failed && failed < job.lastPosition;
}

}  // namespace

WriteCounts writeAgainAsBefore(std::span<const FileJob> jobs, std::size_t failed,
                               const ExtractionPlan& plan, const StfsPackage& package,
                               platform::OutputTree& tree) {
  if (failed >= plan.entries.size()) return {};
  // The last file entry before the failure at each place written too early: one of those whose
  // writes the job stands for, since nothing at its path lies between them.
  IdVector<PlaceId, Position> lastBefore(plan.places.size(), Position::none());
  bool any = false;
  for (const FileJob& job : jobs) {
    if (!spans(job, failed)) continue;
    lastBefore[plan.entries[job.firstPosition].place] = Position(job.firstPosition);
    any = true;
  }
  if (!any) return {};
  for (std::size_t position = 0; position < failed; ++position) {
    const PlannedEntry& planned = plan.entries[position];
    Position& last = lastBefore[planned.place];
    if (!last.isNone() && !plan.entryOf(planned).isDirectory) last = planned.position;
  }
  FileWriter writer(package, tree);
  for (const FileJob& job : jobs) {
    if (!spans(job, failed)) continue;
    const PlaceId place = plan.entries[job.firstPosition].place;
    const FileEntry& contents = plan.entryOf(plan.entries[lastBefore[place].number()]);
    platform::tryAgainWithHandlesBack([&] { return writer.write(contents, plan.namesOf(place)); },
                                      [&] {
                                        writer.handBackFolders();
                                        tree.handBackFolders();
                                      });
  }
  return writer.written();
}

}  // namespace zelk
