#include "stfs/package_source.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "stfs/byte_order.h"

namespace zelk {
namespace {

class FileSource final : public PackageSource {
 public:
  FileSource(platform::InputFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> into) const override {
    if (!fitsInside(size_, offset, into.size())) return false;
    return file_.readAt(offset, into.data(), into.size()) == into.size();
  }

  platform::CopyResult copyRuns(std::span<const platform::FileRun> runs, platform::OutputFile& to,
                                platform::CopyBuffer& buffer) const override {
    // A run past the length the file had when opened would read what has been added since.
    if (!std::ranges::all_of(runs, [&](const platform::FileRun& run) {
          return fitsInside(size_, run.offset, run.length);
        })) {
      return platform::CopyResult::ReadShort;
    }
    return platform::copyRuns(file_, runs, to, buffer);
  }

  const platform::InputFile* file() const override { return &file_; }

 private:
  const platform::InputFile file_;
  const std::uint64_t size_;
};

class MemorySource final : public PackageSource {
 public:
  explicit MemorySource(platform::PageBuffer bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t size() const override { return bytes_.size(); }

  bool read(std::uint64_t offset, std::span<std::uint8_t> into) const override {
    if (!fitsInside(bytes_.size(), offset, into.size())) return false;
    if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return true;
  }

  // The runs go from memory to the file with gather writes, with no copy between.
  platform::CopyResult copyRuns(std::span<const platform::FileRun> runs, platform::OutputFile& to,
                                platform::CopyBuffer& /*buffer*/) const override {
    constexpr std::size_t kPiecesPerWrite = 256;
    std::array<platform::ConstBytes, kPiecesPerWrite> pieces;
    while (!runs.empty()) {
      const std::size_t count = std::min(runs.size(), kPiecesPerWrite);
      for (std::size_t i = 0; i < count; ++i) {
        if (!fitsInside(bytes_.size(), runs[i].offset, runs[i].length)) {
          return platform::CopyResult::ReadShort;
        }
        pieces[i] = platform::ConstBytes(bytes_.data() + runs[i].offset,
                                         static_cast<std::size_t>(runs[i].length));
      }
      if (!to.writeAll(std::span(pieces).first(count))) return platform::CopyResult::WriteFailed;
      runs = runs.subspan(count);
    }
    return platform::CopyResult::Copied;
  }

  const platform::InputFile* file() const override { return nullptr; }

 private:
  const platform::PageBuffer bytes_;
};

}  // namespace

std::unique_ptr<PackageSource> fileSource(platform::InputFile file, std::uint64_t size) {
  return std::make_unique<FileSource>(std::move(file), size);
}

std::unique_ptr<PackageSource> memorySource(platform::PageBuffer bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace zelk
