// The writers of the parallel walk as a pool: the folders' runs of jobs they take in turn, the
// jobs left over by writers that ran out of handles, and the threads they run on.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "extract/block_check.h"
#include "extract/extracted_times.h"
#include "extract/file_pieces.h"
#include "extract/file_writer.h"
#include "extract/write_progress.h"
#include "platform/output_tree.h"
#include "platform/thread_start.h"
#include "stfs/stfs_package.h"

namespace zelk {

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

  // `groups`: where each run of jobs in one folder begins, and the end. `keeping`: no writer
  // leaves its jobs to the others, who may be waiting on them.
  WriterPool(const std::vector<std::size_t>& groups, unsigned writers, bool keeping)
      : groups_(groups), active_(writers), keeping_(keeping) {}

  // Left-over jobs first, then the next folder's; nothing when all are taken, and the writer
  // asking then stops.
  std::optional<Range> take(FileWriter& writer);

  // True when the writer stops and leaves `rest` to the others; false for the last one left.
  bool leave(FileWriter& writer, const Range& rest);

  // For writers that could not be started after all.
  void notStarted(unsigned count);

 private:
  void stop(FileWriter& writer);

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
                                         const WriterPool::Range& rest);

// Made on this thread: a thread that allocates gets an allocator arena of its own, 64 MiB of
// address space each, which a small address-space limit cannot spare.
std::deque<FileWriter> makeWriters(unsigned count, const StfsPackage& package,
                                   const platform::OutputTree& tree, WriteProgress* progress,
                                   ExtractedTimes* times, const BlockCheck* check,
                                   PieceBoard& board);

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

}  // namespace zelk
