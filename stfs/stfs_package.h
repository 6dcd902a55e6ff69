// The in-memory package and its read operations.
//
// A package is read whole into `image`; everything else is located by offsets into it.
//
// Header (offsets from the start of the file; only these fields are read):
//   0x000  4 bytes        magic: "CON ", "LIVE" or "PIRS", case-sensitive
//   0x340  4 bytes  BE    headerSize: the first block starts at headerSize rounded up to 4096
//   0x360  4 bytes  BE    titleId
//   0x37B  1 byte         blockSeparation: bit 0 clear means two copies of each hash table;
//                         bit 1 then picks the second copy
//   0x37C  2 bytes  LE    fileTableBlockCount
//   0x37E  3 bytes  LE    fileTableBlockNumber
//
// Block area: 4096-byte blocks from firstBlockOffset on. Each group of 170 data blocks is preceded
// by its level-0 hash table (one block, or two copies when tableShift is 1); higher-level tables
// sit after data blocks 169, 28899 (twice the usual room) and every 28900*k - 1 for k >= 2, and are
// never read. A level-0 table holds 170 entries of 24 bytes; bytes 21..23 of an entry (BE) name the
// data block that follows its block in a linked chain.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/page_buffer.h"
#include "stfs/byte_order.h"
#include "stfs/load_progress.h"

namespace zelk {

inline constexpr std::uint32_t kBlockSize = 4096;
// The largest block number, and block count, that the 24-bit fields of a package hold.
inline constexpr std::uint32_t kLargestBlockNumber = 0xFFFFFF;

// Leaves new elements uninitialised: buffers here are always overwritten whole right after they
// grow, so zero-filling a gigabyte first would only cost time.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Grows `out` by `length` bytes copied with one memcpy. Inserting a range would copy byte by
// byte: the allocator's own construct rules out the library's memmove path.
inline void appendBytes(ByteBuffer& out, const std::uint8_t* from, std::size_t length) {
  // An empty buffer's data() may be null, and memcpy must not be given null even for no bytes.
  if (length == 0) return;
  const std::size_t oldSize = out.size();
  out.resize(oldSize + length);
  std::memcpy(out.data() + oldSize, from, length);
}

// One non-empty 64-byte slot of the file table.
struct FileEntry {
  std::int32_t index = 0;  // slot position in the table, empty slots counted
  // Raw stored bytes, 1 to 63 of them, kept by the entry list (or, from decodeFileEntry, the slot).
  std::string_view name;
  bool isDirectory = false;
  bool contiguous = false;
  std::uint32_t blockCount = 0;  // 24-bit
  std::uint32_t startBlock = 0;  // 24-bit
  std::int16_t parentIndex = -1;
  std::uint32_t size = 0;
};

// The package file's bytes: one contiguous buffer, on huge pages where the system offers them.
using ImageBuffer = platform::PageBuffer;

struct StfsPackage {
  ImageBuffer image;
  std::uint32_t headerSize = 0;
  std::uint32_t titleId = 0;
  std::uint32_t fileTableBlockCount = 0;
  std::uint32_t fileTableBlockNumber = 0;
  // 64-bit so that a headerSize near 2^32 rounds up past the image instead of wrapping to 0.
  std::uint64_t firstBlockOffset = 0;
  std::uint8_t blockSeparation = 0;
  std::int32_t tableShift = 0;
  // Set while the file is still being read into image (by loadPackage, on another thread).
  const LoadProgress* loading = nullptr;

  // The image's length as every bounds test sees it. While the file is read this is the length it
  // had when opened, corrected to what was read if the reading ends short.
  std::uint64_t imageSize() const { return loading != nullptr ? loading->size() : image.size(); }
  // Waits, while the file is still being read, until bytes [0, end) are in memory; false when
  // they never will be, being past the image's end.
  bool imageHolds(std::uint64_t end) const {
    return loading != nullptr ? loading->waitFor(end) : end <= image.size();
  }
  // The image as far as bounds tests see it; only bytes that imageHolds has answered for may be
  // read through it.
  ByteView imageView() const { return {image.data(), static_cast<std::size_t>(imageSize())}; }

  // Position of a data block among all 4096-byte blocks from firstBlockOffset on.
  std::uint64_t backingBlockNumber(std::uint32_t dataBlock) const;
  // Offset within image of the data block's level-0 hash entry (the copy in use).
  std::uint64_t hashEntryOffset(std::uint32_t dataBlock) const;

  // True when the whole data block lies inside image.
  bool holdsBlock(std::uint32_t dataBlock) const;
  // The data block that follows `dataBlock` in a linked chain, or nothing when its hash entry lies
  // outside image.
  std::optional<std::uint32_t> nextBlockOf(std::uint32_t dataBlock) const;

  // Appends `count` blocks of the chain beginning at `start` to `out`. Yields false, with the
  // blocks copied so far left in `out`, when a block or hash entry it needs is outside image.
  bool readBlockChain(std::uint32_t start, std::uint32_t count, bool contiguous,
                      ByteBuffer& out) const;

  // True when readBlockChain would succeed: every block and hash entry the chain needs lies
  // inside image. Copies nothing.
  bool chainIsReadable(std::uint32_t start, std::uint32_t count, bool contiguous) const;

  std::uint64_t blockOffset(std::uint32_t dataBlock) const {
    return firstBlockOffset + std::uint64_t{kBlockSize} * backingBlockNumber(dataBlock);
  }

  // The end of the furthest block that any chain can reach: nothing of the image past it is ever
  // read. Block numbers in the package are 24-bit and a block lies beyond every block numbered
  // below it (and beyond its own hash entry), but a contiguous chain counts on past its start, so
  // the furthest block is the last of the largest contiguous chain from the highest start:
  // 0xFFFFFF + 0xFFFFFF - 1. With a header of 0xA000 bytes its end lies at 0x2030796000 (128.8
  // GiB) with one copy of each hash table and at 0x2060F24000 (129.5 GiB) with two.
  std::uint64_t furthestBlockEnd() const {
    return blockOffset(kLargestBlockNumber + (kLargestBlockNumber - 1)) + kBlockSize;
  }
};

// The blocks of one chain in chain order, each found and bounds-tested only when asked for: its
// bounds test, then (when another block is asked for) the lookup of the next, so the block after
// the last is never looked up.
class ChainWalk {
 public:
  ChainWalk(const StfsPackage& package, std::uint32_t start, std::uint32_t count, bool contiguous)
      : package_(package), current_(start), remaining_(count), contiguous_(contiguous) {}

  // The offset within image of the next block, or nothing once `count` blocks have been yielded
  // or when the chain leaves image (then damaged() is true).
  std::optional<std::uint64_t> nextBlock();
  bool damaged() const { return damaged_; }

 private:
  const StfsPackage& package_;
  std::uint32_t current_;
  std::uint32_t remaining_;
  bool contiguous_;
  bool started_ = false;
  bool damaged_ = false;
};

// A file's contents as runs of bytes that lie next to each other in image, in chain order and cut
// at `keepBytes`: the pieces a gather write takes straight from the image, with no copy. A file
// keeps only `size` bytes of its blocks, so a looping chain of 2^24 blocks costs no more than its
// size. On a damaged chain the runs simply end where the chain leaves image.
class ChainRuns {
 public:
  ChainRuns(const StfsPackage& package, std::uint32_t start, std::uint32_t count, bool contiguous,
            std::uint64_t keepBytes)
      : package_(package), walk_(package, start, count, contiguous), left_(keepBytes) {}

  std::optional<ByteView> next();
  // True when the runs ended early: the chain's bytes never arrived (the file was cut short while
  // it was being read).
  bool damaged() const { return damaged_ || walk_.damaged(); }

 private:
  const StfsPackage& package_;
  ChainWalk walk_;
  bool damaged_ = false;
  std::uint64_t left_;
  std::optional<std::uint64_t> pending_;  // a block found while extending the previous run
};

inline constexpr std::string_view kReasonFileTooSmall = "file too small";
inline constexpr std::string_view kReasonNotStfs = "not an Xbox 360 package (STFS)";

enum class LoadStatus { Accepted, NotOpened, Rejected };

// The thread that reads a regular package file into its image while the run goes on; stops
// reading and is joined when it goes.
class PackageReading;

struct LoadOutcome {
  LoadOutcome();
  LoadOutcome(LoadOutcome&& other) noexcept;
  // None: member by member it would free the image before the reading thread is joined.
  LoadOutcome& operator=(LoadOutcome&& other) = delete;
  ~LoadOutcome();

  LoadStatus status = LoadStatus::NotOpened;
  StfsPackage package;      // filled only when accepted
  std::string_view reason;  // one of the kReason texts when rejected
  // Declared after the package, so it is gone (and the thread joined) before the image is.
  std::unique_ptr<PackageReading> reading;
};

// Opens the file and accepts or rejects it; not opened for a folder or an unreadable file. A
// regular file goes on being read on another thread once its first block is in: the package's
// read operations wait for the bytes they need, and every verdict is the one the whole image
// read first would give, but for a file that is cut short while being read: a file entry whose
// blocks lie past the new end is found damaged only while it is written. Pipes and devices are
// judged on their first block and, when that is a package's, read to their end first, though
// never past furthestBlockEnd.
LoadOutcome loadPackage(const std::filesystem::path& path, unsigned readingThreads = 1);

// The tests that loadPackage makes once the bytes are in memory.
LoadOutcome acceptImage(ImageBuffer image);

}  // namespace zelk
