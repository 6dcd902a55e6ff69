// What the fuzz targets refuse to run, so that each execution stays within milliseconds and a few
// MiB. A 64 KiB package can name its own table block 65535 times (4 million slots) or claim a 4 GiB
// file through a looping chain; the tool handles both as it should, but slowly, and libFuzzer would
// report the time and memory as findings. Tables and chains of any shape still fit within these
// limits; only their repetition is cut.
#pragma once

#include <cstdint>
#include <span>

#include "stfs/file_table.h"
#include "stfs/stfs_package.h"

namespace zelk::fuzz {

// 1024 slots: every slot layout, several blocks and every chain shape of the table.
inline constexpr std::uint32_t kMaxTableBlocks = 16;
// What the file entries of one input may write together.
inline constexpr std::uint64_t kMaxWrittenBytes = 4u << 20;
// Blocks that the file entries of one input may claim together. Every claimed block is walked
// (twice: checked, then copied), so a chain of the largest count, 2^24 - 1, takes half a second
// here; the tests run that one end to end instead.
inline constexpr std::uint64_t kMaxClaimedBlocks = 1u << 20;

inline bool tableWithinLimits(const StfsPackage& package) {
  return package.header().fileTableBlockCount <= kMaxTableBlocks;
}

inline bool entriesWithinLimits(std::span<const FileEntry> entries) {
  std::uint64_t written = 0;
  std::uint64_t claimed = 0;
  for (const FileEntry& entry : entries) {
    if (entry.isDirectory) continue;
    const std::uint64_t held = std::uint64_t{entry.blockCount} * kBlockSize;
    written += held < entry.size ? held : entry.size;
    claimed += entry.blockCount;
  }
  return written <= kMaxWrittenBytes && claimed <= kMaxClaimedBlocks;
}

}  // namespace zelk::fuzz
