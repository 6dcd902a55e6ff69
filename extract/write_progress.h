// How far the writing has come, counted by the writing threads and read by the thread that draws
// the progress line. Nothing here waits or locks: the counts are only ever shown, never acted on.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelk {

struct WriteFigures {
  std::uint64_t bytesWritten = 0;
  std::uint64_t bytesToWrite = 0;
  std::uint64_t filesWritten = 0;
  std::uint64_t filesToWrite = 0;
  bool planned = false;  // the totals are known
};

class WriteProgress {
 public:
  // The walk, once its plan is made: what there is to write, each path once.
  void plan(std::uint64_t bytesToWrite, std::uint64_t filesToWrite) {
    bytesToWrite_.store(bytesToWrite, std::memory_order_relaxed);
    filesToWrite_.store(filesToWrite, std::memory_order_relaxed);
    planned_.store(true, std::memory_order_release);
  }

  // The writers, from any thread.
  void add(std::uint64_t bytes, std::uint64_t files) {
    bytesWritten_.fetch_add(bytes, std::memory_order_relaxed);
    filesWritten_.fetch_add(files, std::memory_order_relaxed);
  }

  WriteFigures figures() const {
    WriteFigures figures;
    figures.planned = planned_.load(std::memory_order_acquire);
    figures.bytesToWrite = bytesToWrite_.load(std::memory_order_relaxed);
    figures.filesToWrite = filesToWrite_.load(std::memory_order_relaxed);
    figures.bytesWritten = bytesWritten_.load(std::memory_order_relaxed);
    figures.filesWritten = filesWritten_.load(std::memory_order_relaxed);
    return figures;
  }

 private:
  std::atomic<std::uint64_t> bytesWritten_ = 0;
  std::atomic<std::uint64_t> filesWritten_ = 0;
  std::atomic<std::uint64_t> bytesToWrite_ = 0;
  std::atomic<std::uint64_t> filesToWrite_ = 0;
  std::atomic<bool> planned_ = false;
};

}  // namespace zelk
