#include "extract/parallel_walk.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "extract/file_writer.h"
#include "extract/writer_pool.h"
#include "platform/out_of_handles.h"
#include "platform/spare_handles.h"

namespace zelk {
namespace {

// The files to write, one a place, in table order of their first entries. Their folders are made
// by the writers, each when the first file beneath it is about to be written.
std::vector<FileJob> jobsByPlace(const ExtractionPlan& plan) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  IdVector<PlaceId, std::uint32_t> jobOfPlace(plan.places.size(), kNone);
  std::vector<FileJob> jobs;
  for (std::uint32_t position = 0; position < plan.entries.size(); ++position) {
    const PlannedEntry& planned = plan.entries[position];
    if (plan.entryOf(planned).isDirectory) continue;
    std::uint32_t& job = jobOfPlace[planned.place];
    if (job == kNone) {
      job = static_cast<std::uint32_t>(jobs.size());
      jobs.push_back({position, position});
    } else {
      jobs[job].lastPosition = position;
    }
  }
  return jobs;
}

// The folders of directory entries, and those of a damaged file, once the files have been
// written: only those whose every earlier entry was written, in table order, each path once.
void makeFoldersBefore(std::size_t failed, const ExtractionPlan& plan, platform::OutputTree& tree) {
  IdVector<PlaceId, bool> made(plan.places.size(), false);
  const std::size_t end = std::min(failed, plan.entries.size());
  for (std::size_t position = 0; position < end; ++position) {
    const PlannedEntry& planned = plan.entries[position];
    if (!plan.entryOf(planned).isDirectory || made[planned.place]) continue;
    made[planned.place] = true;
    createFoldersOf(planned, plan, tree);
  }
  if (failed == kNotStopped && plan.damaged) createFoldersOf(*plan.damaged, plan, tree);
}

// Where each run of jobs in one folder begins, and the end: a thread takes a folder's files at a
// time, since files made in one folder at once wait for each other on the folder's lock. A very
// full folder is shared out in parts all the same.
std::vector<std::size_t> folderGroups(const std::vector<FileJob>& jobs,
                                      const ExtractionPlan& plan) {
  constexpr std::size_t kMostJobsInAGroup = 512;
  std::vector<std::size_t> starts;
  for (std::size_t job = 0; job < jobs.size(); ++job) {
    const bool sameFolder = !starts.empty() && job - starts.back() < kMostJobsInAGroup &&
                            plan.places[plan.entries[jobs[job].lastPosition].place].parent ==
                                plan.places[plan.entries[jobs[job - 1].lastPosition].place].parent;
    if (!sameFolder) starts.push_back(job);
  }
  starts.push_back(jobs.size());
  return starts;
}

// The most handles one writer holds at once: one for each folder above the deepest file, and the
// file's own (a folder named `.` is counted, though it takes none).
std::size_t handlesPerWriter(const std::vector<FileJob>& jobs, const ExtractionPlan& plan) {
  IdVector<PlaceId, std::size_t> depth(plan.places.size(), 0);
  for (const PlaceId place : plan.places.ids()) {
    const PlaceId parent = plan.places[place].parent;
    depth[place] = parent == kOutputFolder ? 1 : depth[parent] + 1;  // a parent comes first
  }
  std::size_t most = 1;
  for (const FileJob& job : jobs) {
    most = std::max(most, depth[plan.entries[job.firstPosition].place]);
  }
  return most;
}

// As many writers as the process has handles for, and at least one. Writers that took handles
// from each other would give theirs back and leave their files to the others, having made the
// folders of files that a failure before them may then keep from being written: under a low
// limit the tree would vary from run to run.
unsigned writersWithHandles(unsigned wanted, std::size_t perWriter) {
  if (wanted <= 1) return wanted;
  const std::size_t spare = platform::spareHandles(wanted * perWriter);
  return static_cast<unsigned>(std::clamp<std::size_t>(spare / perWriter, 1, wanted));
}

void lowerTo(std::atomic<std::size_t>& value, std::size_t lower) {
  std::size_t seen = value.load();
  while (lower < seen && !value.compare_exchange_weak(seen, lower)) {
  }
}

// Whether a write ends the walk: a file kept by --skip-old-files does not.
bool endsTheWalk(WriteOutcome outcome, OldFiles oldFiles) {
  return outcome != WriteOutcome::Written &&
         !(oldFiles == OldFiles::Skip && outcome == WriteOutcome::Existed);
}

// As many writers as the jobs can share among themselves, the workers allow and the process has
// handles for.
unsigned writerCount(const std::vector<FileJob>& jobs, const std::vector<std::size_t>& groups,
                     const ExtractionPlan& plan, unsigned workers, bool checked) {
  const std::size_t shares = writerShares(jobs, groups.size() - 1, plan, checked);
  return writersWithHandles(
      static_cast<unsigned>(std::clamp<std::size_t>(shares, 1, std::max(workers, 1u))),
      handlesPerWriter(jobs, plan));
}

// Where the walk stopped and what it wrote; a place kept by --skip-old-files counts as extracted.
WalkEnd endOfWrites(const std::vector<FileJob>& jobs, std::vector<WriteOutcome>& outcomes,
                    const ExtractionPlan& plan, const std::deque<FileWriter>& writers,
                    OldFiles oldFiles) {
  WalkEnd end;
  for (std::size_t job = 0; job < jobs.size(); ++job) {
    if (endsTheWalk(outcomes[job], oldFiles) || outcomes[job] != WriteOutcome::Existed) continue;
    end.skipped.push_back(jobs[job]);
    outcomes[job] = WriteOutcome::Written;  // as far as the walk goes: the entries are extracted
  }
  end.stop = firstFailure(jobs, outcomes, plan);
  for (const FileWriter& writer : writers) end.written += writer.written();
  return end;
}

// One walk's shared state as its writers take their ranges of jobs.
struct RangeWrites {
  const std::vector<FileJob>& jobs;
  const ExtractionPlan& plan;
  WriterPool& pool;
  std::atomic<std::size_t>& firstFailed;
  std::vector<WriteOutcome>& outcomes;
  OldFiles oldFiles;

  // False when the writer has run out of handles and left the rest of its range to the others.
  bool write(FileWriter& writer, WriterPool::Range range) {
    for (std::size_t job = range.begin; job < range.end; ++job) {
      const bool begun = range.begun && job == range.begin;
      if (jobs[job].firstPosition > firstFailed.load() && !begun) return true;
      if (!writeJob(writer, job, range.end)) return false;
    }
    return true;
  }

  bool writeJob(FileWriter& writer, std::size_t job, std::size_t rangeEnd) {
    const PlannedEntry& planned = plan.entries[jobs[job].lastPosition];
    const std::optional<WriteOutcome> outcome = writeOrLeave(
        writer, plan.entryOf(planned), plan.namesOf(planned.place), pool, {job, rangeEnd, true});
    if (!outcome) return false;
    outcomes[job] = *outcome;
    if (endsTheWalk(*outcome, oldFiles)) {
      lowerTo(firstFailed, failureBound(jobs[job], *outcome, plan));
    }
    return true;
  }
};

// The ranges of jobs the writers take. Where files go in the tree in table order, or old files
// are kept (whose judging ends the walk), one writer takes every job in that order, so that no
// file goes in the tree after the first failure, and the others check the pieces of its large
// files with it: writers that each waited for their files' turns would hand the work on from
// thread to thread at every file.
std::vector<std::size_t> takenInOrder(const std::vector<FileJob>& jobs, const ExtractionPlan& plan,
                                      bool inOrder, OldFiles oldFiles) {
  if (inOrder || oldFiles == OldFiles::Keep) return {0, jobs.size()};
  return folderGroups(jobs, plan);
}

// Each place is written once, by its first entry's turn: that write judges what was there, at
// that turn when files go in the tree in order.
void judgeOldFiles(std::deque<FileWriter>& writers, OldFiles oldFiles, bool inOrder) {
  const bool judged = oldFiles != OldFiles::Replace;
  for (FileWriter& writer : writers) {
    writer.writeOnlyNew(judged && !inOrder);
    writer.writeStagedNew(judged && inOrder);
  }
}

// Writes the jobs with up to `workers` threads, in order of their first position. Once a write
// has failed, no job that comes after it is begun, but every job before it still is, so that the
// failure reported is the first in table order. With a check or old files kept, files go in the
// tree in that order only, none after the first failure (takenInOrder).
WalkEnd writeFiles(const std::vector<FileJob>& jobs, const ExtractionPlan& plan,
                   const StfsPackage& package, const platform::OutputTree& tree, unsigned workers,
                   WriteProgress* progress, OldFiles oldFiles, ExtractedTimes* times,
                   const BlockCheck* check) {
  std::vector<WriteOutcome> outcomes(jobs.size(), WriteOutcome::Written);
  // With a check, files go in the tree in table order, none after the first failure: the writer
  // that takes them may not leave them to the others, who only check pieces.
  const bool inOrder = check != nullptr;
  const std::vector<std::size_t> groups = takenInOrder(jobs, plan, inOrder, oldFiles);
  std::atomic<std::size_t> firstFailed = kNotStopped;
  const unsigned threads = writerCount(jobs, groups, plan, workers, check != nullptr);
  WriterPool pool(groups, threads, inOrder);
  PieceBoard board;
  std::deque<FileWriter> writers =
      makeWriters(threads, package, tree, progress, times, check, board);
  judgeOldFiles(writers, oldFiles, inOrder);
  RangeWrites ranges{jobs, plan, pool, firstFailed, outcomes, oldFiles};
  runWriters(writers, pool, board, [&](FileWriter& writer) {
    while (const std::optional<WriterPool::Range> range = pool.take(writer)) {
      if (!ranges.write(writer, *range)) break;
    }
    board.dropHolder();
    writer.helpUntilNoneLeft();
  });
  return endOfWrites(jobs, outcomes, plan, writers, oldFiles);
}

}  // namespace

WalkEnd writeInParallel(const ExtractionPlan& plan, const StfsPackage& package,
                        platform::OutputTree& tree, unsigned workers, WriteProgress* progress,
                        OldFiles oldFiles, ExtractedTimes* times, const BlockCheck* check) {
  std::vector<FileJob> jobs = jobsByPlace(plan);
  // The output folder, which the first entry would make; a second try once out of handles, as
  // the one-by-one walk makes at the next entry.
  if (!plan.entries.empty() || plan.damaged) {
    platform::tryAgainWithHandlesBack([&] { return tree.createFolders({}); }, [] {});
  }
  tree.handBackFolders();  // the writers need the handles more
  planProgress(jobs, plan, progress);
  WalkEnd end = writeFiles(jobs, plan, package, tree, workers, progress, oldFiles, times, check);
  makeFoldersBefore(end.stop.position, plan, tree);
  // What stood at a skipped place before the run is never written again, whatever failed.
  // Both lists are in order of first position.
  std::erase_if(jobs, [&](const FileJob& job) {
    return std::binary_search(
        end.skipped.begin(), end.skipped.end(), job,
        [](const FileJob& a, const FileJob& b) { return a.firstPosition < b.firstPosition; });
  });
  end.written += writeAgainAsBefore(jobs, end.stop.position, plan, package, tree, times, check);
  if (end.stop.position == kNotStopped) end.stop = planStop(plan);
  return end;
}

}  // namespace zelk
