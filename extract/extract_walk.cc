#include "extract/extract_walk.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "extract/entry_path.h"
#include "extract/utf8.h"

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

void createFoldersOf(const PlannedEntry& planned, const ExtractionPlan& plan,
                     platform::OutputTree& tree) {
  const PlaceNames names = plan.namesOf(planned.place);
  tree.createFolders(plan.entryOf(planned).isDirectory ? names.all() : names.folders());
}

// What a file puts on disk: its recorded size, or what its blocks hold when that is less.
std::uint64_t bytesOnDisk(const FileEntry& entry) {
  return std::min<std::uint64_t>(entry.size, std::uint64_t{kBlockSize} * entry.blockCount);
}

// Exactly the one-by-one walk: for packages whose paths collide.
Failure writeInTableOrder(const ExtractionPlan& plan, const StfsPackage& package,
                          platform::OutputTree& tree, const ExtractOptions& options) {
  const TextShown shown = options.errShown;
  if (options.progress != nullptr) {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    for (const PlannedEntry& planned : plan.entries) {
      const FileEntry& entry = plan.entryOf(planned);
      if (entry.isDirectory) continue;
      bytes += bytesOnDisk(entry);
      ++files;
    }
    options.progress->plan(bytes, files);
  }
  FileWriter writer(package, tree, options.progress);
  for (std::size_t position = 0; position < plan.entries.size(); ++position) {
    const PlannedEntry& planned = plan.entries[position];
    createFoldersOf(planned, plan, tree);
    const FileEntry& entry = plan.entryOf(planned);
    if (entry.isDirectory) continue;
    const WriteOutcome outcome = writer.write(entry, plan.namesOf(planned.place));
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

// Makes every folder in table order, each path once, and lists the files to write.
std::vector<FileJob> createFoldersAndListFiles(const ExtractionPlan& plan,
                                               platform::OutputTree& tree) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> jobOfPlace(plan.places.size(), kNone);
  std::vector<bool> foldersMade(plan.places.size(), false);
  std::vector<FileJob> jobs;
  for (std::size_t position = 0; position < plan.entries.size(); ++position) {
    const PlannedEntry& planned = plan.entries[position];
    if (!foldersMade[planned.place]) {
      foldersMade[planned.place] = true;
      createFoldersOf(planned, plan, tree);
    }
    if (plan.entryOf(planned).isDirectory) continue;
    std::uint32_t& job = jobOfPlace[planned.place];
    if (job == kNone) {
      job = static_cast<std::uint32_t>(jobs.size());
      jobs.push_back({static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(position)});
    } else {
      jobs[job].lastPosition = static_cast<std::uint32_t>(position);
    }
  }
  if (plan.damaged) createFoldersOf(*plan.damaged, plan, tree);
  return jobs;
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

// Writes the jobs with `workers` threads, in order of their first position. Once a write has
// failed, no job that comes after it is begun, but every job before it still is, so that the
// failure reported is the first in table order.
Failure writeFiles(const std::vector<FileJob>& jobs, const ExtractionPlan& plan,
                   const StfsPackage& package, const platform::OutputTree& tree,
                   const ExtractOptions& options) {
  const unsigned workers = options.workers;
  std::vector<WriteOutcome> outcomes(jobs.size(), WriteOutcome::Written);
  const std::vector<std::size_t> groups = folderGroups(jobs, plan);
  std::atomic<std::size_t> nextGroup = 0;
  std::atomic<std::size_t> firstFailed = kNoFailure;
  const unsigned threads =
      static_cast<unsigned>(std::clamp<std::size_t>(groups.size() - 1, 1, std::max(workers, 1u)));
  // Made here: a thread that allocates gets an allocator arena of its own, 64 MiB of address
  // space each, which a small address-space limit cannot spare.
  std::deque<FileWriter> writers;
  for (unsigned i = 0; i < threads; ++i) writers.emplace_back(package, tree, options.progress);
  const auto writeJob = [&](FileWriter& writer, std::size_t job) {
    const PlannedEntry& planned = plan.entries[jobs[job].lastPosition];
    outcomes[job] = writer.write(plan.entryOf(planned), plan.namesOf(planned.place));
    if (outcomes[job] == WriteOutcome::Written) return;
    const std::size_t position = failurePosition(jobs[job], outcomes[job]);
    std::size_t seen = firstFailed.load();
    while (position < seen && !firstFailed.compare_exchange_weak(seen, position)) {
    }
  };
  const auto work = [&](FileWriter& writer) {
    for (;;) {
      const std::size_t group = nextGroup.fetch_add(1, std::memory_order_relaxed);
      if (group + 1 >= groups.size()) return;
      for (std::size_t job = groups[group]; job < groups[group + 1]; ++job) {
        if (jobs[job].firstPosition > firstFailed.load()) return;
        writeJob(writer, job);
      }
    }
  };

  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work, std::ref(writers[i]));
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: the ones there are do the work
    }
  }
  work(writers[0]);
  helpers.clear();  // joins

  return firstFailure(jobs, outcomes, plan, options.errShown);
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
  const std::vector<FileJob> jobs = createFoldersAndListFiles(plan, tree);
  planProgress(jobs, plan, options.progress);
  Failure failure = writeFiles(jobs, plan, package, tree, options);
  return failure.position != kNoFailure ? failure : planFailure(plan, options.errShown);
}

}  // namespace

// The plan has checked the whole chain against the image's length; the runs go from the image
// to the file with no buffer between, each once its blocks are in.
WriteOutcome FileWriter::write(const FileEntry& entry, const PlaceNames& names) {
  std::optional<platform::OutputFile> file = creator_.createFile(names.folders(), entry.name);
  if (!file) return WriteOutcome::NotCreated;
  return writeContents(*file, entry);
}

WriteOutcome FileWriter::writeContents(platform::OutputFile& file, const FileEntry& entry) {
  ChainRuns runs(package_, entry.startBlock, entry.blockCount, entry.contiguous, entry.size);
  // While a progress line looks on, a write takes a few MiB at most, so that a single large file
  // moves the line on a slow disk too; a full batch is hundreds of MiB.
  const std::uint64_t mostBytes =
      progress_ == nullptr ? std::numeric_limits<std::uint64_t>::max() : kBytesPerCountedWrite;
  for (;;) {
    batch_.clear();
    std::uint64_t batchBytes = 0;
    bool ended = false;
    while (batch_.size() < kPiecesPerWrite && batchBytes < mostBytes) {
      const std::optional<ByteView> run = runs.next();
      if (!run) {
        ended = true;
        break;
      }
      batch_.push_back(*run);
      batchBytes += run->size();
    }
    if (!batch_.empty() && !file.writeAll(batch_)) return WriteOutcome::NotWritten;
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
  platform::OutputTree tree{toFileSystemPath(outputFolderRoot(outputFolderPath))};
  const Failure failure = plan.tableOrderOnly || options.strictTableOrder
                              ? writeInTableOrder(plan, package, tree, options)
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
