/*
 * Works out what a plan's file jobs amount to, and where a walk that writes them out of table
 * order must report that it stopped. Outcomes become positions in the table: failureBound gives a
 * quick upper limit for one job, and firstFailure refines the limits of all jobs into the exact
 * entry. writeAgainAsBefore then takes such a position and restores the contents that later
 * entries had replaced too early. Throughout, a job's first entry supplies the place and its last
 * entry the contents.
 */
#include "extract/walk_steps.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "platform/out_of_handles.h"

namespace zelk {

void planProgress(std::span<const FileJob> jobs, const ExtractionPlan& plan,
                  WriteProgress* progress) {
  if (progress == nullptr) return;
  // The 64-bit starting value sets the type of the sum, so the total does not narrow to the
  // platform's int.
  const std::uint64_t bytes = std::accumulate(
      jobs.begin(), jobs.end(), std::uint64_t{0}, [&](std::uint64_t sum, const FileJob& job) {
        return sum + bytesOnDisk(plan.entryOf(plan.entries[job.lastPosition]));
      });
  progress->plan(bytes, jobs.size());
}

std::size_t writerShares(std::span<const FileJob> jobs, std::size_t groups,
                         const ExtractionPlan& plan, bool checked) {
  if (!checked) return groups;
  // The sum starts from the groups: 3 groups and two jobs with 2 and 4 pieces make 9 shares.
  return std::accumulate(jobs.begin(), jobs.end(), groups,
                         [&](std::size_t sum, const FileJob& job) {
                           return sum + piecesOf(plan.entryOf(plan.entries[job.lastPosition]));
                         });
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
      // One past the last planned entry, so a failure at an entry that was planned has a smaller
      // position and comes first.
      return {plan.entries.size(), FailureKind::UnsafeName};
    case PlanStop::IllFormedName:
      return {plan.entries.size(), FailureKind::IllFormedName};
    case PlanStop::Damaged:
      return {plan.entries.size(), FailureKind::Damaged};
  }
  return {};
}

// Written must be filtered out by the caller, as firstFailure does; here it would come out as
// CannotWrite.
FailureKind failureKindOf(WriteOutcome outcome) {
  if (outcome == WriteOutcome::Existed) return FailureKind::Exists;
  return outcome == WriteOutcome::Damaged ? FailureKind::Damaged : FailureKind::CannotWrite;
}

namespace {

// Whether two file entries write the same bytes.
bool sameContents(const FileEntry& a, const FileEntry& b) {
  return a.startBlock == b.startBlock && a.blockCount == b.blockCount &&
         a.contiguous == b.contiguous && a.size == b.size;
}

}  // namespace

std::size_t failureBound(const FileJob& job, WriteOutcome outcome, const ExtractionPlan& plan) {
  // The place is judged by the job's first entry, which meets what stands there.
  if (outcome == WriteOutcome::NotCreated || outcome == WriteOutcome::Existed) {
    return job.firstPosition;
  }
  const FileEntry& contents = plan.entryOf(plan.entries[job.lastPosition]);
  if (sameContents(plan.entryOf(plan.entries[job.firstPosition]), contents)) {
    return job.firstPosition;
  }
  std::size_t position = job.lastPosition;
  if (plan.cycle && position >= plan.cycle->start + plan.cycle->length) {
    // Back by whole cycles, to the same entry's first repeat that the job stands for.
    const std::size_t from = std::max<std::size_t>(job.firstPosition, plan.cycle->start);
    // Integer division drops the partial cycle, so the result is in step with the last entry and
    // not before `from`. With a cycle from 10 of length 5 and a job from 12 to 29, `from` is 12,
    // 17 / 5 * 5 is 15, and the position becomes 14.
    position -= (position - from) / plan.cycle->length * plan.cycle->length;
  }
  return position;
}

// Works in two passes. The first takes the smallest failureBound and notes which places had
// failing contents; the second looks below that bound for an earlier entry with the same contents.
// For a job from 2 to 9 without a cycle, whose entry 5 matches entry 9 but entry 2 does not, the
// first pass gives 9 and the second 5.
WalkStop firstFailure(std::span<const FileJob> jobs, std::span<const WriteOutcome> outcomes,
                      const ExtractionPlan& plan) {
  constexpr std::size_t kNoJob = std::numeric_limits<std::size_t>::max();
  WalkStop first;
  // The jobs whose contents failed, by place: at most one job at a place failed, as the walk
  // ended there.
  IdVector<PlaceId, std::size_t> failedAt;
  for (std::size_t job = 0; job < jobs.size(); ++job) {
    if (outcomes[job] == WriteOutcome::Written) continue;
    const std::size_t bound = failureBound(jobs[job], outcomes[job], plan);
    if (bound < first.position) first = {bound, failureKindOf(outcomes[job])};
    if (outcomes[job] == WriteOutcome::NotCreated || outcomes[job] == WriteOutcome::Existed) {
      continue;
    }
    // Allocated at the first contents failure, so an empty vector afterwards means that the second
    // pass has nothing to look for.
    if (failedAt.empty()) failedAt = IdVector<PlaceId, std::size_t>(plan.places.size(), kNoJob);
    failedAt[plan.entries[jobs[job].firstPosition].place] = job;
  }
  if (failedAt.empty()) return first;
  // One pass for them all: the first entry of each such job with the contents that failed.
  for (std::size_t position = 0; position < first.position; ++position) {
    const PlannedEntry& planned = plan.entries[position];
    const std::size_t job = failedAt[planned.place];
    if (job == kNoJob || position < jobs[job].firstPosition) continue;
    const FileEntry& entry = plan.entryOf(planned);
    if (entry.isDirectory ||
        !sameContents(entry, plan.entryOf(plan.entries[jobs[job].lastPosition]))) {
      continue;
    }
    first = {position, failureKindOf(outcomes[job])};
    break;  // the first found is before every other bound
  }
  return first;
}

namespace {

// Strict at both ends: a job from 3 to 8 spans failures at 4 to 7, and a job with a single entry
// spans none.
bool spans(const FileJob& job, std::size_t failed) {
  return job.firstPosition < failed && failed < job.lastPosition;
}

}  // namespace

WriteCounts writeAgainAsBefore(std::span<const FileJob> jobs, std::size_t failed,
                               const ExtractionPlan& plan, const StfsPackage& package,
                               platform::OutputTree& tree, ExtractedTimes* times,
                               const BlockCheck* check) {
  // Also covers a walk that did not stop and a stop of the plan itself: no planned entry lies
  // after those positions, so nothing was written too early.
  if (failed >= plan.entries.size()) return {};
  // The last file entry before the failure at each place written too early: one of those whose
  // writes the job stands for, since nothing at its path lies between them.
  IdVector<PlaceId, Position> lastBefore(plan.places.size(), Position::none());
  bool any = false;
  for (const FileJob& job : jobs) {
    if (!spans(job, failed)) continue;
    // Marks the place as one to restore; places left at none are passed over below.
    lastBefore[plan.entries[job.firstPosition].place] = Position(job.firstPosition);
    any = true;
  }
  if (!any) return {};
  for (std::size_t position = 0; position < failed; ++position) {
    const PlannedEntry& planned = plan.entries[position];
    Position& last = lastBefore[planned.place];
    // Positions ascend, so the latest file entry before the failure wins, even if one before the
    // job's first briefly took the slot. With file entries 2, 5 and 9 at the place and a failure
    // at 7, this ends at 5.
    if (!last.isNone() && !plan.entryOf(planned).isDirectory) last = planned.position;
  }
  // One writer serves all the rewrites, so the counts returned at the end come from a single
  // place.
  FileWriter writer(package, tree, nullptr, times, check);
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
