// What both walks share: the files to write as jobs and the one count of them for the progress
// line, the folders an entry needs, and where a walk stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "extract/extract_result.h"
#include "extract/extraction_plan.h"
#include "extract/file_writer.h"
#include "extract/write_progress.h"
#include "platform/output_tree.h"
#include "stfs/stfs_package.h"

namespace zelk {

// One file to write: at the place of the entry at `firstPosition`, at that entry's turn, with the
// contents of the entry at `lastPosition`, the last at that place whose write it stands for.
struct FileJob {
  std::uint32_t firstPosition;
  std::uint32_t lastPosition;
};

// What there is to write, for the progress line: each job once, with the bytes it puts on disk.
void planProgress(std::span<const FileJob> jobs, const ExtractionPlan& plan,
                  WriteProgress* progress);

// The work there is for the parallel walk's writers: each of its `groups` of a folder's files,
// and with a check each piece of a large file (file_pieces.h).
std::size_t writerShares(std::span<const FileJob> jobs, std::size_t groups,
                         const ExtractionPlan& plan, bool checked);

// Makes the folders of a directory entry, or those above a file entry.
platform::OpenStatus createFoldersOf(const PlannedEntry& planned, const ExtractionPlan& plan,
                                     platform::OutputTree& tree);

inline constexpr std::size_t kNotStopped = std::numeric_limits<std::size_t>::max();

// The entry the walk stopped at, by its table position, and why.
struct WalkStop {
  std::size_t position = kNotStopped;
  FailureKind kind = FailureKind::CannotWrite;
};

// Where the plan itself stopped, if it did: the entry after the last one planned.
WalkStop planStop(const ExtractionPlan& plan);

// A write that did not succeed, as the kind of failure its line tells.
FailureKind failureKindOf(WriteOutcome outcome);

// Where the one-by-one walk would have stopped at the latest, at a job that failed: a refused open
// would have refused its first entry too; contents that do not fit, or whose blocks did not come,
// belong to the entry whose contents they are, or to the job's first entry when that has the same
// contents, or else to the first of its repeats in a table that loops, so the entries before it
// are walked still. Cheap, for writers under way.
std::size_t failureBound(const FileJob& job, WriteOutcome outcome, const ExtractionPlan& plan);

// Where the one-by-one walk would have stopped, over jobs that failed and those that did not
// (`outcomes` beside `jobs`): as failureBound says, but for contents at the first entry of their
// job that has those very contents, however its repeats lie.
WalkStop firstFailure(std::span<const FileJob> jobs, std::span<const WriteOutcome> outcomes,
                      const ExtractionPlan& plan);

struct WalkEnd {
  WalkStop stop;
  WriteCounts written;
  // With --skip-old-files, the jobs whose place held something before the run, left as it was, in
  // order of first position.
  std::vector<FileJob> skipped;
};

// After a write that failed at `failed`, every path that a job wrote at its first entry's turn
// with the contents of an entry after the failure is written again, with the contents of its last
// entry before it: writing the entries one by one never reaches the later ones. What these writes
// meet is not reported, as the first failure's line stands. Yields what they put on disk. With
// `times`, the files written again get the time of the contents they now hold.
WriteCounts writeAgainAsBefore(std::span<const FileJob> jobs, std::size_t failed,
                               const ExtractionPlan& plan, const StfsPackage& package,
                               platform::OutputTree& tree, ExtractedTimes* times = nullptr,
                               const BlockCheck* check = nullptr);

}  // namespace zelk
