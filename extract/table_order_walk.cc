#include "extract/table_order_walk.h"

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

}  // namespace

WalkEnd writeInTableOrder(const ExtractionPlan& plan, const StfsPackage& package,
                          platform::OutputTree& tree, WriteProgress* progress, bool writeOnce) {
  const std::vector<FileJob> jobs = jobsInTableOrder(plan, writeOnce);
  planProgress(jobs, plan, progress);
  FileWriter writer(package, tree, progress);
  auto job = jobs.begin();
  for (std::uint32_t position = 0; position < plan.entries.size(); ++position) {
    const PlannedEntry& planned = plan.entries[position];
    const bool isDirectory = plan.entryOf(planned).isDirectory;
    if (!isDirectory && (job == jobs.end() || job->firstPosition != position)) continue;
    platform::tryAgainWithHandlesBack([&] { return createFoldersOf(planned, plan, tree); },
                                      [&] { writer.handBackFolders(); });
    if (isDirectory) continue;
    const FileEntry& contents = plan.entryOf(plan.entries[job->lastPosition]);
    const WriteOutcome outcome =
        writeHandingBack(writer, contents, plan.namesOf(planned.place), tree);
    ++job;
    if (outcome != WriteOutcome::Written) {
      return {{position, failureKindOf(outcome)}, writer.written()};
    }
  }
  if (plan.damaged) createFoldersOf(*plan.damaged, plan, tree);
  return {planStop(plan), writer.written()};
}

}  // namespace zelk
