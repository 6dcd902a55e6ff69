#include "platform/file_copy.h"

#include <algorithm>

#include "platform/kernel_copy.h"

namespace zelk::platform {
namespace {

// Runs read into the buffer one after another, written out once it is full or a kernel copy
// must come after them.
class Gathering {
 public:
  Gathering(const InputFile& from, OutputFile& to, CopyBuffer& buffer)
      : from_(from), to_(to), bytes_(buffer.bytes()) {}

  CopyResult add(FileRun run) {
    while (run.length > 0) {
      if (held_ == bytes_.size() && !flush()) return CopyResult::WriteFailed;
      const auto piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(run.length, bytes_.size() - held_));
      if (from_.readAt(run.offset, bytes_.data() + held_, piece) != piece) {
        return CopyResult::ReadShort;
      }
      held_ += piece;
      run.offset += piece;
      run.length -= piece;
    }
    return CopyResult::Copied;
  }

  bool flush() {
    if (held_ == 0) return true;
    const ConstBytes piece(bytes_.data(), held_);
    held_ = 0;
    return to_.writeAll(std::span(&piece, 1));
  }

 private:
  const InputFile& from_;
  OutputFile& to_;
  std::span<std::uint8_t> bytes_;
  std::size_t held_ = 0;
};

bool refusedForGood(KernelStop stop) { return stop == KernelStop::Refused; }

}  // namespace

std::span<std::uint8_t> CopyBuffer::bytes() {
  if (!bytes_) bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(kSize);
  return {bytes_.get(), kSize};
}

CopyResult copyRuns(const InputFile& from, std::span<const FileRun> runs, OutputFile& to,
                    CopyBuffer& buffer) {
  Gathering gathering(from, to, buffer);
  for (FileRun run : runs) {
    if (run.length >= kShortestKernelCopy && !buffer.kernelRefuses) {
      if (!gathering.flush()) return CopyResult::WriteFailed;
      const KernelCopy copy = copyInKernel(from, run, to);
      if (copy.stop == KernelStop::Done) continue;
      if (copy.stop == KernelStop::Ended) return CopyResult::ReadShort;
      buffer.kernelRefuses = refusedForGood(copy.stop);
      run.offset += copy.copied;
      run.length -= copy.copied;
      // What the kernel did not copy goes through the buffer and out on its own, so that a
      // failure shows as a failed read or a failed write of exactly this run.
      const CopyResult rest = gathering.add(run);
      if (rest != CopyResult::Copied) return rest;
      if (!gathering.flush()) return CopyResult::WriteFailed;
      continue;
    }
    const CopyResult gathered = gathering.add(run);
    if (gathered != CopyResult::Copied) return gathered;
  }
  return gathering.flush() ? CopyResult::Copied : CopyResult::WriteFailed;
}

}  // namespace zelk::platform
