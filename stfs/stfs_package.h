// The package: made only by loading it, which checks its size and magic and reads its header, and
// read-only from then on. The format is told in stfs/layout.h.
//
// A regular file stays on disk and is read at offsets; a stream is held in memory. Either way only
// the header, the file table's blocks (while it is decoded) and the next-block fields of the
// hash tables that chains need are read by the reader; data blocks are read only by the writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/input_file.h"
#include "platform/page_buffer.h"
#include "stfs/block_address.h"
#include "stfs/layout.h"
#include "stfs/package_header.h"
#include "stfs/package_source.h"

namespace zelk {

class NextBlocks;
struct LoadOutcome;

class StfsPackage {
 public:
  // Copies share the bytes. A package is never moved from (an rvalue is copied) nor assigned
  // over, so that one accepted stays as it was.
  StfsPackage(const StfsPackage&) = default;
  StfsPackage& operator=(const StfsPackage&) = delete;
  StfsPackage& operator=(StfsPackage&&) = delete;
  ~StfsPackage() = default;

  const PackageHeader& header() const { return header_; }
  const PackageSource& source() const { return *source_; }

  // The package's length as every bounds test sees it.
  std::uint64_t size() const { return source_->size(); }

  std::uint64_t blockOffset(std::uint32_t dataBlock) const {
    return zelk::blockOffset(header_, dataBlock);
  }
  // True when the whole data block lies inside the package.
  bool holdsBlock(std::uint32_t dataBlock) const;
  // The next-block field of the data block's hash entry; nothing when the entry is not wholly
  // inside the package or its bytes did not come. Safe to call from several threads at once.
  std::optional<std::uint32_t> nextBlockOf(std::uint32_t dataBlock) const;

 private:
  StfsPackage(const PackageHeader& header, std::unique_ptr<const PackageSource> source);

  // The size and magic tests on the first block, then the header fields from it.
  static LoadOutcome accept(std::unique_ptr<const PackageSource> source);
  friend LoadOutcome loadPackage(const std::filesystem::path& path);
  friend LoadOutcome loadOpenedPackage(platform::InputFile file);
  friend LoadOutcome loadPackageFromMemory(platform::PageBuffer bytes);

  PackageHeader header_;
  // Shared by every copy; nothing changes them once the package is made but for the next-block
  // fields filling in as chains need them.
  std::shared_ptr<const PackageSource> source_;
  std::shared_ptr<const NextBlocks> nextBlocks_;
};

inline constexpr std::string_view kReasonFileTooSmall = "file too small";
inline constexpr std::string_view kReasonNotStfs = "not an Xbox 360 package (STFS)";

enum class LoadStatus { Accepted, NotOpened, Rejected };

struct LoadOutcome {
  LoadStatus status = LoadStatus::NotOpened;
  std::optional<StfsPackage> package;  // exactly when accepted
  std::string_view reason;             // one of the kReason texts when rejected
};

// Opens the file and accepts or rejects it; not opened for a folder or an unreadable file. A
// regular file stays open and is read at offsets from then on. A pipe or device is judged on its
// first block and, when that is a package's, read to its end into memory first, though never
// past furthestBlockEnd.
LoadOutcome loadPackage(const std::filesystem::path& path);

// The same, for a file already open (one found beneath a folder, opened there).
LoadOutcome loadOpenedPackage(platform::InputFile file);

// The same tests, on bytes held in memory: a stream read whole, or a test's or fuzz target's
// input.
LoadOutcome loadPackageFromMemory(platform::PageBuffer bytes);

}  // namespace zelk
