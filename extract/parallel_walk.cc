#include "extract/parallel_walk.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "extract/file_writer.h"
#include "extract/placing_order.h"
#include "platform/out_of_handles.h"
#include "platform/spare_handles.h"
#include "platform/thread_start.h"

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

// The writers of a parallel walk, and the jobs left over by those that stopped. A writer that
// runs out of handles all the same gives its own back and stops, leaving its jobs to the others;
// the last one left tries again with its handles given back. So a file fails for lack of handles
// only when one writer alone has too few, as the one-by-one walk would, whatever the limit and the
// processors.
class WriterPool {
 public:
  struct Range {
    std::size_t begin;
    std::size_t end;
    // The first job was begun by a writer that left it: its folders may be made already, so it
    // is written whatever failure was found meanwhile, as a file under way is.
    bool begun = false;
  };

  // `keeping`: no writer leaves its jobs to the others, who may be waiting on them.
  WriterPool(const std::vector<std::size_t>& groups, unsigned writers, bool keeping)
      : groups_(groups), active_(writers), keeping_(keeping) {}

  // Left-over jobs first, then the next folder's; nothing when all are taken, and the writer
  // asking then stops.
  std::optional<Range> take(FileWriter& writer) {
    const std::lock_guard lock(mutex_);
    if (!leftOver_.empty()) {
      const Range range = leftOver_.back();
      leftOver_.pop_back();
      return range;
    }
    if (nextGroup_ + 1 < groups_.size()) {
      ++nextGroup_;
      return Range{groups_[nextGroup_ - 1], groups_[nextGroup_]};
    }
    stop(writer);
    return std::nullopt;
  }

  // True when the writer stops and leaves `rest` to the others; false for the last one left.
  bool leave(FileWriter& writer, const Range& rest) {
    const std::lock_guard lock(mutex_);
    if (active_ == 1 || keeping_) return false;
    leftOver_.push_back(rest);
    stop(writer);
    return true;
  }

  // For writers that could not be started after all.
  void notStarted(unsigned count) {
    const std::lock_guard lock(mutex_);
    active_ -= count;
  }

 private:
  void stop(FileWriter& writer) {
    writer.handBackFolders();
    --active_;
  }

  const std::vector<std::size_t>& groups_;
  std::mutex mutex_;
  std::size_t nextGroup_ = 0;
  unsigned active_;  // writers still taking jobs
  bool keeping_;
  std::vector<Range> leftOver_;
};

// The job's outcome; nothing when the writer ran out of handles and has left the job, with the
// rest of its range, to the others. The last writer left tries again with its handles given back.
std::optional<WriteOutcome> writeOrLeave(FileWriter& writer, const FileEntry& entry,
                                         const PlaceNames& names, WriterPool& pool,
                                         const WriterPool::Range& rest, const PlacingTurn& turn) {
  bool left = false;
  const WriteOutcome outcome =
      platform::tryAgainWithHandlesBack([&] { return writer.write(entry, names, turn); },
                                        [&] {
                                          writer.handBackFolders();
                                          left = pool.leave(writer, rest);
                                          return !left;
                                        });
  if (left) return std::nullopt;
  return outOfHandlesAsNotCreated(outcome);
}

void lowerTo(std::atomic<std::size_t>& value, std::size_t lower) {
  std::size_t seen = value.load();
  while (lower < seen && !value.compare_exchange_weak(seen, lower)) {
  }
}

// Runs `work` on each writer, the first on this thread and the others each on a thread of its
// own, as many as the system gives.
template <typename Work>
void runWriters(std::deque<FileWriter>& writers, WriterPool& pool, PieceBoard& board,
                const Work& work) {
  const auto count = static_cast<unsigned>(writers.size());
  std::vector<std::jthread> helpers;
  helpers.reserve(count);
  for (unsigned i = 1; i < count; ++i) {
    std::optional<std::jthread> helper =
        platform::startThread([&work, &writer = writers[i]] { work(writer); });
    if (!helper) {
      pool.notStarted(count - i);
      for (unsigned left = i; left < count; ++left) board.dropHolder();
      break;  // the system has no more threads to give: the ones there are do the work
    }
    helpers.push_back(std::move(*helper));
  }
  work(writers.front());
}  // the helpers are joined here

// Made on this thread: a thread that allocates gets an allocator arena of its own, 64 MiB of
// address space each, which a small address-space limit cannot spare.
std::deque<FileWriter> makeWriters(unsigned count, const StfsPackage& package,
                                   const platform::OutputTree& tree, WriteProgress* progress,
                                   ExtractedTimes* times, const BlockCheck* check,
                                   PieceBoard& board) {
  std::deque<FileWriter> writers;
  for (unsigned i = 0; i < count; ++i) {
    FileWriter& writer = writers.emplace_back(package, tree, progress, times, check);
    if (check != nullptr) writer.sharePieces(board);
    board.addHolder();
  }
  return writers;
}

// Writes the jobs with up to `workers` threads, in order of their first position. Once a write
// has failed, no job that comes after it is begun, but every job before it still is, so that the
// failure reported is the first in table order. With a check, files go in the tree in that order
// only, none after the first failure (placing_order.h).
// Whether a write ends the walk: a file kept by --skip-old-files, or one whose turn never came,
// does not.
bool endsTheWalk(WriteOutcome outcome, OldFiles oldFiles) {
  return outcome != WriteOutcome::Written && outcome != WriteOutcome::Withheld &&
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

WalkEnd writeFiles(const std::vector<FileJob>& jobs, const ExtractionPlan& plan,
                   const StfsPackage& package, const platform::OutputTree& tree, unsigned workers,
                   WriteProgress* progress, OldFiles oldFiles, ExtractedTimes* times,
                   const BlockCheck* check) {
  std::vector<WriteOutcome> outcomes(jobs.size(), WriteOutcome::Written);
  const std::vector<std::size_t> groups = folderGroups(jobs, plan);
  std::atomic<std::size_t> firstFailed = kNotStopped;
  const unsigned threads = writerCount(jobs, groups, plan, workers, check != nullptr);
  WriterPool pool(groups, threads, check != nullptr);
  PlacingOrder order(jobs.size(), firstFailed);
  PieceBoard board;
  std::deque<FileWriter> writers =
      makeWriters(threads, package, tree, progress, times, check, board);
  // Each place is written once, by its first entry's turn: that write judges what was there.
  for (FileWriter& writer : writers) writer.writeOnlyNew(oldFiles != OldFiles::Replace);
  // False when the writer has run out of handles and left the rest of its range to the others.
  const auto writeRange = [&](FileWriter& writer, WriterPool::Range range) {
    for (std::size_t job = range.begin; job < range.end; ++job) {
      const bool begun = range.begun && job == range.begin;
      if (jobs[job].firstPosition > firstFailed.load() && !begun) return true;
      const PlannedEntry& planned = plan.entries[jobs[job].lastPosition];
      const PlacingTurn turn = [&] {
        return order.awaitTurn(job, jobs[job].firstPosition,
                               [&writer] { return writer.helpWithPiece(); });
      };
      const std::optional<WriteOutcome> outcome =
          writeOrLeave(writer, plan.entryOf(planned), plan.namesOf(planned.place), pool,
                       {job, range.end, true}, check != nullptr ? turn : PlacingTurn{});
      if (!outcome) return false;
      if (*outcome != WriteOutcome::Withheld) outcomes[job] = *outcome;
      if (endsTheWalk(*outcome, oldFiles)) {
        lowerTo(firstFailed, failureBound(jobs[job], *outcome, plan));
      }
      order.settle(job);
    }
    return true;
  };
  runWriters(writers, pool, board, [&](FileWriter& writer) {
    while (const std::optional<WriterPool::Range> range = pool.take(writer)) {
      if (!writeRange(writer, *range)) break;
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
