// Copying pieces of the package file into an output file. Long runs of blocks are copied inside
// the kernel, which on a copy-on-write file system shares them instead of copying; what the kernel
// will not copy, and runs too short for a call of their own, go through a buffer the worker owns:
// positioned reads into it, one write for each buffer-full.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/input_file.h"
#include "platform/output_tree.h"

namespace zelk::platform {

enum class CopyResult : std::uint8_t {
  Copied,
  ReadShort,    // the package ended before the run did, or reading it failed
  WriteFailed,  // the output file took less than every byte
};

// A worker's buffer for copies the kernel does not make; its memory is taken only when first used.
class CopyBuffer {
 public:
  static constexpr std::size_t kSize = std::size_t{1} << 20;

  std::span<std::uint8_t> bytes();
  // Set once the kernel has refused a copy between these kinds of file: later runs go through
  // the buffer without asking again.
  bool kernelRefuses = false;

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// Runs shorter than this are gathered in the buffer rather than copied by the kernel one call
// each: measured on a 256 MiB file of scattered 4 KiB blocks, a kernel copy per block costs
// several times a buffer-full of them read and written at once.
inline constexpr std::uint64_t kShortestKernelCopy = std::uint64_t{64} << 10;

// Appends the runs, in order, to `to`.
CopyResult copyRuns(const InputFile& from, std::span<const FileRun> runs, OutputFile& to,
                    CopyBuffer& buffer);

}  // namespace zelk::platform
