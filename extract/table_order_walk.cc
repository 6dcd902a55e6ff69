#include "extract/table_order_walk.h"

#include <array>
#include <span>
#include <vector>

#include "extract/file_writer.h"
#include "extract/single_writes.h"
#include "platform/out_of_handles.h"

namespace zelk {
namespace {

// The writes of the walk in table order: every file entry not left out, with the contents that
// it writes.
std::vector<FileJob> jobsInTableOrder(const ExtractionPlan& plan, bool writeOnce) {
  const std::vector<Position> sources = writeOnce ? contentsToWrite(plan) : ownContentsOnly(plan);
  std::vector<FileJob> jobs;
  for (std::uint32_t position = 0; position < plan.entries.size(); ++position) {
    if (sources[position].isNone() || plan.entryOf(plan.entries[position]).isDirectory) continue;
    jobs.push_back({position, static_cast<std::uint32_t>(sources[position].number())});
  }
  return jobs;
}

// A write that ran out of handles, tried once more with every folder handle given back: only
// then is the lack of handles this process's own, and the file one that cannot be created.
WriteOutcome writeHandingBack(FileWriter& writer, const FileEntry& entry, const PlaceNames& names,
                              platform::OutputTree& tree) {
  return outOfHandlesAsNotCreated(
      platform::tryAgainWithHandlesBack([&] { return writer.write(entry, names); },
                                        [&] {
                                          writer.handBackFolders();
                                          tree.handBackFolders();
                                        }));
}

// Makes each directory entry's folders and writes each job at its first entry's turn, over the
// positions of `ranges` in order, up to where the first write that fails stops the walk.
WalkStop walkPositions(const ExtractionPlan& plan, std::span<const FileJob> jobs,
                       std::span<const PositionRange> ranges, FileWriter& writer,
                       platform::OutputTree& tree) {
  WalkStop stop;
  auto job = jobs.begin();
  for (const PositionRange range : ranges) {
    for (std::size_t position = range.begin; position < range.end; ++position) {
      if (position >= stop.position) return stop;
      const PlannedEntry& planned = plan.entries[position];
      const bool isDirectory = plan.entryOf(planned).isDirectory;
      if (!isDirectory && (job == jobs.end() || job->firstPosition != position)) continue;
      platform::tryAgainWithHandlesBack([&] { return createFoldersOf(planned, plan, tree); },
                                        [&] { writer.handBackFolders(); });
      if (isDirectory) continue;
      const FileEntry& contents = plan.entryOf(plan.entries[job->lastPosition]);
      const WriteOutcome outcome =
          writeHandingBack(writer, contents, plan.namesOf(planned.place), tree);
      if (outcome != WriteOutcome::Written) {
        stop = firstFailure(std::span(&*job, 1), std::span(&outcome, 1), plan);
      }
      ++job;
    }
  }
  return stop;
}

}  // namespace

WalkEnd writeInTableOrder(const ExtractionPlan& plan, const StfsPackage& package,
                          platform::OutputTree& tree, WriteProgress* progress, bool writeOnce,
                          ExtractedTimes* times, const BlockCheck* check) {
  const std::vector<FileJob> jobs = jobsInTableOrder(plan, writeOnce);
  planProgress(jobs, plan, progress);
  FileWriter writer(package, tree, progress, times, check);
  const std::size_t count = plan.entries.size();
  const std::array<PositionRange, 2> ranges =
      writeOnce ? positionsWalked(plan)
                : std::array<PositionRange, 2>{{{0, count}, {count, count}}};
  const WalkStop stop = walkPositions(plan, jobs, ranges, writer, tree);
  if (stop.position != kNotStopped) {
    writer.handBackFolders();
    WriteCounts written = writer.written();
    written += writeAgainAsBefore(jobs, stop.position, plan, package, tree, times, check);
    return {stop, written, {}};
  }
  if (plan.damaged) createFoldersOf(*plan.damaged, plan, tree);
  return {planStop(plan), writer.written(), {}};
}

}  // namespace zelk
