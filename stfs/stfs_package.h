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
// by its level-0 hash table (one block, or two copies when tableShift is 1); higher-level tables sit
// after data blocks 169, 28899 (twice the usual room) and every 28900*k - 1 for k >= 2, and are
// never read. A level-0 table holds 170 entries of 24 bytes; bytes 21..23 of an entry (BE) name the
// data block that follows its block in a linked chain.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

inline constexpr std::uint32_t kBlockSize = 4096;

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
  std::string name;        // raw stored bytes, 1 to 63 of them
  bool isDirectory = false;
  bool contiguous = false;
  std::uint32_t blockCount = 0;  // 24-bit
  std::uint32_t startBlock = 0;  // 24-bit
  std::int16_t parentIndex = -1;
  std::uint32_t size = 0;
};

struct StfsPackage {
  ByteBuffer image;
  std::uint32_t headerSize = 0;
  std::uint32_t titleId = 0;
  std::uint32_t fileTableBlockCount = 0;
  std::uint32_t fileTableBlockNumber = 0;
  // 64-bit so that a headerSize near 2^32 rounds up past the image instead of wrapping to 0.
  std::uint64_t firstBlockOffset = 0;
  std::uint8_t blockSeparation = 0;
  std::int32_t tableShift = 0;

  // Position of a data block among all 4096-byte blocks from firstBlockOffset on.
  std::uint64_t backingBlockNumber(std::uint32_t dataBlock) const;
  // Offset within image of the data block's level-0 hash entry (the copy in use).
  std::uint64_t hashEntryOffset(std::uint32_t dataBlock) const;

  // Appends `count` blocks of the chain beginning at `start` to `out`. Yields false, with the
  // blocks copied so far left in `out`, when a block or hash entry it needs is outside image.
  bool readBlockChain(std::uint32_t start, std::uint32_t count, bool contiguous,
                      ByteBuffer& out) const;

  // Checks the whole chain exactly as readBlockChain does, then appends only its first `keepBytes`
  // bytes, in a buffer sized once. A file keeps only `size` bytes of its blocks, so this bounds
  // memory by what is written, not by a block count that a looping chain can inflate to 64 GiB.
  bool readBlockChainPrefix(std::uint32_t start, std::uint32_t count, bool contiguous,
                            std::uint64_t keepBytes, ByteBuffer& out) const;

  std::uint64_t blockOffset(std::uint32_t dataBlock) const {
    return firstBlockOffset + std::uint64_t{kBlockSize} * backingBlockNumber(dataBlock);
  }

 private:
  template <class Visit>
  bool walkChain(std::uint32_t start, std::uint32_t count, bool contiguous, Visit visit) const;
};

inline constexpr std::string_view kReasonFileTooSmall = "file too small";
inline constexpr std::string_view kReasonNotStfs = "not an Xbox 360 package (STFS)";

enum class LoadStatus { Accepted, NotOpened, Rejected };

struct LoadOutcome {
  LoadStatus status = LoadStatus::NotOpened;
  StfsPackage package;     // filled only when accepted
  std::string_view reason; // one of the kReason texts when rejected
};

// Reads the whole file and accepts or rejects it.
LoadOutcome loadPackage(const std::filesystem::path& path);

// The tests that loadPackage makes once the bytes are in memory.
LoadOutcome acceptImage(ByteBuffer image);

}  // namespace zelk
