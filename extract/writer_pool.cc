/*
 * Deals ranges of jobs to the writers under one mutex and counts those still active, so a writer
 * short of handles can put its range back for another to take.
 */
#include "extract/writer_pool.h"

#include "platform/out_of_handles.h"

namespace zelk {

std::optional<WriterPool::Range> WriterPool::take(FileWriter& writer) {
  const std::lock_guard lock(mutex_);
  if (!leftOver_.empty()) {
    const Range range = leftOver_.back();
    leftOver_.pop_back();
    return range;
  }
  // Neighbouring bounds make a range: {0, 3, 7} gives 0 to 3, then 3 to 7, end excluded.
  if (nextGroup_ + 1 < groups_.size()) {
    ++nextGroup_;
    return Range{groups_[nextGroup_ - 1], groups_[nextGroup_]};
  }
  stop(writer);
  return std::nullopt;
}

bool WriterPool::leave(FileWriter& writer, const Range& rest) {
  const std::lock_guard lock(mutex_);
  // The count includes the caller, so at 1 nobody would remain to take `rest`. Testing and
  // lowering it under one lock keeps the last two writers from both leaving.
  if (active_ == 1 || keeping_) return false;
  leftOver_.push_back(rest);
  stop(writer);
  return true;
}

// Without this, the last running writer would never see a count of 1 and could leave jobs to
// nobody.
void WriterPool::notStarted(unsigned count) {
  const std::lock_guard lock(mutex_);
  active_ -= count;
}

// Call with `mutex_` held.
void WriterPool::stop(FileWriter& writer) {
  writer.handBackFolders();
  --active_;
}

std::optional<WriteOutcome> writeOrLeave(FileWriter& writer, const FileEntry& entry,
                                         const PlaceNames& names, WriterPool& pool,
                                         const WriterPool::Range& rest) {
  bool left = false;
  const WriteOutcome outcome =
      platform::tryAgainWithHandlesBack([&] { return writer.write(entry, names); },
                                        [&] {
                                          writer.handBackFolders();
                                          left = pool.leave(writer, rest);
                                          return !left;
                                        });
  // The failed outcome is dropped, as another writer will produce the real one.
  if (left) return std::nullopt;
  return outOfHandlesAsNotCreated(outcome);
}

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

}  // namespace zelk
