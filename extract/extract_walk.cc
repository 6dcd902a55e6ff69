#include "extract/extract_walk.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include "extract/entry_path.h"
#include "extract/single_writes.h"
#include "extract/utf8.h"
#include "platform/thread_start.h"

namespace zelk {
namespace {

constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();

// The line that ends a walk, and the table position of the entry it belongs to.
struct Failure {
  std::size_t position = kNoFailure;
  std::string line;
};

Failure failureOf(std::size_t position, const PlannedEntry& planned, WriteOutcome outcome,
                  const ExtractionPlan& plan, TextShown shown) {
  if (outcome == WriteOutcome::Damaged) {
    return {position, shownLine("damaged package: ", plan.entryOf(planned).name, shown)};
  }
  return {position, shownLine("can't write ", plan.pathOf(planned.place), shown)};
}

// The line of the entry that ended the plan, if one did.
Failure planFailure(const ExtractionPlan& plan, TextShown shown) {
  switch (plan.stop) {
    case PlanStop::None:
      return {};
    case PlanStop::UnsafeName:
      return {plan.entries.size(),
              shownLine("unsafe entry name in package: ", plan.stopName, shown)};
    case PlanStop::IllFormedName:
      return {plan.entries.size(),
              shownLine("ill-formed UTF-8 entry name in package: ", plan.stopName, shown)};
    case PlanStop::Damaged:
      return {plan.entries.size(), shownLine("damaged package: ", plan.stopName, shown)};
  }
  return {};
}

platform::OpenStatus createFoldersOf(const PlannedEntry& planned, const ExtractionPlan& plan,
                                     platform::OutputTree& tree) {
  const PlaceNames names = plan.namesOf(planned.place);
  return tree.createFolders(plan.entryOf(planned).isDirectory ? names.all() : names.folders());
}

// A write that ran out of handles, tried once more with every folder handle given back: only
// then is the lack of handles this process's own, and the file one that cannot be created.
WriteOutcome writeHandingBack(FileWriter& writer, const FileEntry& entry, const PlaceNames& names,
                              platform::OutputTree& tree) {
  WriteOutcome outcome = writer.write(entry, names);
  if (outcome != WriteOutcome::OutOfHandles) return outcome;
  writer.handBackFolders();
  tree.handBackFolders();
  outcome = writer.write(entry, names);
  return outcome == WriteOutcome::OutOfHandles ? WriteOutcome::NotCreated : outcome;
}

// What a file puts on disk: its recorded size, or what its blocks hold when that is less.
std::uint64_t bytesOnDisk(const FileEntry& entry) {
  return std::min<std::uint64_t>(entry.size, std::uint64_t{kBlockSize} * entry.blockCount);
}

// What the one-by-one walk writes: every file entry it does not leave out, with the contents it
// writes there.
void planProgress(const ExtractionPlan& plan, const std::vector<std::uint32_t>& sources,
                  WriteProgress* progress) {
  if (progress == nullptr) return;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  for (std::size_t position = 0; position < plan.entries.size(); ++position) {
    if (sources[position] == kLeftOut || plan.entryOf(plan.entries[position]).isDirectory) continue;
    const std::size_t source = sources[position] == kOwnContents ? position : sources[position];
    bytes += bytesOnDisk(plan.entryOf(plan.entries[source]));
    ++files;
  }
  progress->plan(bytes, files);
}

// The one-by-one walk: for packages whose paths collide. With `writeOnce`, a path that several
// file entries share is written once where nothing in between could tell (single_writes.h).
Failure writeInTableOrder(const ExtractionPlan& plan, const StfsPackage& package,
                          platform::OutputTree& tree, const ExtractOptions& options,
                          bool writeOnce) {
  const TextShown shown = options.errShown;
  const std::vector<std::uint32_t> sources =
      writeOnce ? contentsToWrite(plan)
                : std::vector<std::uint32_t>(plan.entries.size(), kOwnContents);
  planProgress(plan, sources, options.progress);
  FileWriter writer(package, tree, options.progress);
  for (std::size_t position = 0; position < plan.entries.size(); ++position) {
    if (sources[position] == kLeftOut) continue;
    const PlannedEntry& planned = plan.entries[position];
    if (createFoldersOf(planned, plan, tree) == platform::OpenStatus::OutOfHandles) {
      writer.handBackFolders();
      createFoldersOf(planned, plan, tree);
    }
    if (plan.entryOf(planned).isDirectory) continue;
    const PlannedEntry& contents =
        sources[position] == kOwnContents ? planned : plan.entries[sources[position]];
    const WriteOutcome outcome =
        writeHandingBack(writer, plan.entryOf(contents), plan.namesOf(planned.place), tree);
    if (outcome != WriteOutcome::Written) return failureOf(position, planned, outcome, plan, shown);
  }
  if (plan.damaged) createFoldersOf(*plan.damaged, plan, tree);
  return planFailure(plan, shown);
}

// One file to write: the last file entry at a path, since each overwrites the one before.
struct FileJob {
  std::uint32_t firstPosition;  // of the first entry at the place: where a refused open shows
  std::uint32_t lastPosition;   // of the entry written
};

// Where the one-by-one walk would have stopped. A refused open would have refused the first entry
// at the path too; contents that do not fit belong to the entry whose contents they are.
std::size_t failurePosition(const FileJob& job, WriteOutcome outcome) {
  return outcome == WriteOutcome::NotCreated ? job.firstPosition : job.lastPosition;
}

// The files to write, in table order of their first entries. Their folders are made by the
// writers, each when the first file beneath it is about to be written.
std::vector<FileJob> listFiles(const ExtractionPlan& plan) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> jobOfPlace(plan.places.size(), kNone);
  std::vector<FileJob> jobs;
  for (std::size_t position = 0; position < plan.entries.size(); ++position) {
    const PlannedEntry& planned = plan.entries[position];
    if (plan.entryOf(planned).isDirectory) continue;
    std::uint32_t& job = jobOfPlace[planned.place];
    if (job == kNone) {
      job = static_cast<std::uint32_t>(jobs.size());
      jobs.push_back({static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(position)});
    } else {
      jobs[job].lastPosition = static_cast<std::uint32_t>(position);
    }
  }
  return jobs;
}

// The folders of directory entries, and those of a damaged file, once the files have been
// written: only those whose every earlier entry was written, in table order, each path once.
void makeFoldersBefore(std::size_t failed, const ExtractionPlan& plan, platform::OutputTree& tree) {
  std::vector<bool> made(plan.places.size(), false);
  const std::size_t end = std::min(failed, plan.entries.size());
  for (std::size_t position = 0; position < end; ++position) {
    const PlannedEntry& planned = plan.entries[position];
    if (!plan.entryOf(planned).isDirectory || made[planned.place]) continue;
    made[planned.place] = true;
    createFoldersOf(planned, plan, tree);
  }
  if (failed == kNoFailure && plan.damaged) createFoldersOf(*plan.damaged, plan, tree);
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

// The failure the one-by-one walk would have met first.
Failure firstFailure(const std::vector<FileJob>& jobs, const std::vector<WriteOutcome>& outcomes,
                     const ExtractionPlan& plan, TextShown shown) {
  Failure first;
  for (std::size_t job = 0; job < jobs.size(); ++job) {
    if (outcomes[job] == WriteOutcome::Written) continue;
    const std::size_t position = failurePosition(jobs[job], outcomes[job]);
    if (position < first.position) {
      first = failureOf(position, plan.entries[jobs[job].lastPosition], outcomes[job], plan, shown);
    }
  }
  return first;
}

// The writers of a parallel walk, and the jobs left over by those that stopped. A writer that
// runs out of handles gives its own back and stops, leaving its jobs to the others; the last one
// left tries again with its handles given back. So a file fails for lack of handles only when one
// writer alone has too few, as the one-by-one walk would, whatever the limit and the processors.
class WriterPool {
 public:
  struct Range {
    std::size_t begin;
    std::size_t end;
  };

  WriterPool(const std::vector<std::size_t>& groups, unsigned writers)
      : groups_(groups), active_(writers) {}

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
  bool leave(FileWriter& writer, Range rest) {
    const std::lock_guard lock(mutex_);
    if (active_ == 1) return false;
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
  std::vector<Range> leftOver_;
};

// The job's outcome; nothing when the writer ran out of handles and has left the job, with the
// rest of its range, to the others. The last writer left tries again with its handles given back.
std::optional<WriteOutcome> writeOrLeave(FileWriter& writer, const FileEntry& entry,
                                         const PlaceNames& names, WriterPool& pool,
                                         WriterPool::Range rest) {
  WriteOutcome outcome = writer.write(entry, names);
  if (outcome != WriteOutcome::OutOfHandles) return outcome;
  writer.handBackFolders();
  if (pool.leave(writer, rest)) return std::nullopt;
  outcome = writer.write(entry, names);
  return outcome == WriteOutcome::OutOfHandles ? WriteOutcome::NotCreated : outcome;
}

void lowerTo(std::atomic<std::size_t>& value, std::size_t lower) {
  std::size_t seen = value.load();
  while (lower < seen && !value.compare_exchange_weak(seen, lower)) {
  }
}

// Writes the jobs with `workers` threads, in order of their first position. Once a write has
// failed, no job that comes after it is begun, but every job before it still is, so that the
// failure reported is the first in table order.
Failure writeFiles(const std::vector<FileJob>& jobs, const ExtractionPlan& plan,
                   const StfsPackage& package, const platform::OutputTree& tree,
                   const ExtractOptions& options) {
  const unsigned workers = options.workers;
  const TextShown shown = options.errShown;
  std::vector<WriteOutcome> outcomes(jobs.size(), WriteOutcome::Written);
  const std::vector<std::size_t> groups = folderGroups(jobs, plan);
  std::atomic<std::size_t> firstFailed = kNoFailure;
  const unsigned threads =
      static_cast<unsigned>(std::clamp<std::size_t>(groups.size() - 1, 1, std::max(workers, 1u)));
  WriterPool pool(groups, threads);
  // Made here: a thread that allocates gets an allocator arena of its own, 64 MiB of address
  // space each, which a small address-space limit cannot spare.
  std::deque<FileWriter> writers;
  for (unsigned i = 0; i < threads; ++i) writers.emplace_back(package, tree, options.progress);
  // False when the writer has run out of handles and left the rest of its range to the others.
  const auto writeRange = [&](FileWriter& writer, WriterPool::Range range) {
    for (std::size_t job = range.begin; job < range.end; ++job) {
      if (jobs[job].firstPosition > firstFailed.load()) return true;
      const PlannedEntry& planned = plan.entries[jobs[job].lastPosition];
      const std::optional<WriteOutcome> outcome = writeOrLeave(
          writer, plan.entryOf(planned), plan.namesOf(planned.place), pool, {job, range.end});
      if (!outcome) return false;
      outcomes[job] = *outcome;
      if (*outcome != WriteOutcome::Written) {
        lowerTo(firstFailed, failurePosition(jobs[job], *outcome));
      }
    }
    return true;
  };
  const auto work = [&](FileWriter& writer) {
    while (const std::optional<WriterPool::Range> range = pool.take(writer)) {
      if (!writeRange(writer, *range)) return;
    }
  };

  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    std::optional<std::jthread> helper =
        platform::startThread([&work, &writers, i] { work(writers[i]); });
    if (!helper) {
      pool.notStarted(threads - i);
      break;  // the system has no more threads to give: the ones there are do the work
    }
    helpers.push_back(std::move(*helper));
  }
  work(writers[0]);
  helpers.clear();  // joins

  return firstFailure(jobs, outcomes, plan, shown);
}

// Each path once: the file at a path that several entries share is written once.
void planProgress(const std::vector<FileJob>& jobs, const ExtractionPlan& plan,
                  WriteProgress* progress) {
  if (progress == nullptr) return;
  const std::uint64_t bytes = std::accumulate(
      jobs.begin(), jobs.end(), std::uint64_t{0}, [&](std::uint64_t sum, const FileJob& job) {
        return sum + bytesOnDisk(plan.entryOf(plan.entries[job.lastPosition]));
      });
  progress->plan(bytes, jobs.size());
}

Failure writeInParallel(const ExtractionPlan& plan, const StfsPackage& package,
                        platform::OutputTree& tree, const ExtractOptions& options) {
  const std::vector<FileJob> jobs = listFiles(plan);
  // The output folder, which the first entry would make; a second try once out of handles, as
  // the one-by-one walk makes at the next entry.
  if ((!plan.entries.empty() || plan.damaged) &&
      tree.createFolders({}) == platform::OpenStatus::OutOfHandles) {
    tree.createFolders({});
  }
  tree.handBackFolders();  // the writers need the handles more
  planProgress(jobs, plan, options.progress);
  Failure failure = writeFiles(jobs, plan, package, tree, options);
  makeFoldersBefore(failure.position, plan, tree);
  return failure.position != kNoFailure ? failure : planFailure(plan, options.errShown);
}

}  // namespace

// The plan has checked the whole chain against the package's length; the runs go from the
// package to the file, a batch at a time.
WriteOutcome FileWriter::write(const FileEntry& entry, const PlaceNames& names) {
  platform::CreatedFile created = creator_.createFile(names.folders(), entry.name);
  switch (created.status) {
    case platform::OpenStatus::Opened:
      return writeContents(*created.file, entry);
    case platform::OpenStatus::OutOfHandles:
      return WriteOutcome::OutOfHandles;
    case platform::OpenStatus::Refused:
      break;
  }
  return WriteOutcome::NotCreated;
}

WriteOutcome FileWriter::writeContents(platform::OutputFile& file, const FileEntry& entry) {
  // Space placed at once costs the file system less than space found page by page; for a small
  // file the call would cost more than it saves.
  constexpr std::uint64_t kSmallestExpected = std::uint64_t{1} << 20;
  if (const std::uint64_t bytes = bytesOnDisk(entry); bytes >= kSmallestExpected) {
    file.expectBytes(bytes);
  }
  ChainRuns runs(package_, entry.startBlock, entry.blockCount, entry.contiguous, entry.size);
  // While a progress line looks on, a write takes a few MiB at most, so that a single large file
  // moves the line on a slow disk too; a full batch is hundreds of MiB.
  const std::uint64_t mostBytes =
      progress_ == nullptr ? std::numeric_limits<std::uint64_t>::max() : kBytesPerCountedWrite;
  for (;;) {
    batch_.clear();
    std::uint64_t batchBytes = 0;
    bool ended = false;
    while (batch_.size() < kRunsPerCopy && batchBytes < mostBytes) {
      const std::optional<ByteRun> run = runs.next();
      if (!run) {
        ended = true;
        break;
      }
      batch_.push_back(*run);
      batchBytes += run->length;
    }
    switch (package_.source().copyRuns(batch_, file, buffer_)) {
      case platform::CopyResult::Copied:
        break;
      case platform::CopyResult::ReadShort:
        return WriteOutcome::Damaged;
      case platform::CopyResult::WriteFailed:
        return WriteOutcome::NotWritten;
    }
    countWritten(batchBytes, ended && !runs.damaged());
    if (ended) return runs.damaged() ? WriteOutcome::Damaged : WriteOutcome::Written;
  }
}

void FileWriter::countWritten(std::uint64_t bytes, bool fileComplete) {
  if (progress_ != nullptr) progress_->add(bytes, fileComplete ? 1 : 0);
}

int extractEntries(std::span<const FileEntry> entries, const EntriesByIndex& entriesByIndex,
                   const StfsPackage& package, std::string_view outputFolderPath,
                   std::string_view outputFolderArgument, std::ostream& out, std::ostream& err,
                   const ExtractOptions& options) {
  const ExtractionPlan plan = planExtraction(entries, entriesByIndex, package, outputFolderPath);
  const platform::InputFile* packageFile = package.source().file();
  platform::OutputTree tree{toFileSystemPath(outputFolderRoot(outputFolderPath)),
                            packageFile != nullptr
                                ? std::optional<platform::FileIdentity>(packageFile->identity())
                                : std::nullopt};
  const Failure failure =
      plan.tableOrderOnly || options.strictTableOrder
          ? writeInTableOrder(plan, package, tree, options, !options.strictTableOrder)
          : writeInParallel(plan, package, tree, options);
  if (options.beforeLastLine) options.beforeLastLine();
  if (failure.position != kNoFailure) {
    err << failure.line;
    return 1;
  }
  out << shownLine("Extracted to ", outputFolderArgument, TextShown::AsStored);
  return 0;
}

}  // namespace zelk
