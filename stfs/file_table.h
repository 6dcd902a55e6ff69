// The file table: a linked chain of blocks holding 64-byte slots, 64 to a block.
//
// Slot layout (offsets from the start of the slot):
//   0x00  40 bytes        name field; the name is the first (flags & 0x3F) bytes of the slot
//   0x28  1 byte          flags: bits 0-5 name length, bit 6 contiguous, bit 7 directory
//   0x29  3 bytes  LE     blockCount
//   0x2F  3 bytes  LE     startBlock
//   0x32  2 bytes  BE     parentIndex, signed; -1 is the top level
//   0x34  4 bytes  BE     size
// A slot whose name length is 0 is empty. Nothing else is checked here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "stfs/stfs_package.h"

namespace zelk {

inline constexpr std::size_t kSlotSize = 64;

using EntriesByIndex = std::map<std::int32_t, const FileEntry*>;

std::optional<FileEntry> decodeFileEntry(std::span<const std::uint8_t, kSlotSize> slot,
                                         std::int32_t index);

// The non-empty slots in slot order, or nothing when the table's chain cannot be read.
std::optional<std::vector<FileEntry>> readFileTable(const StfsPackage& package);

// Refers into `entries`, which must outlive it and stay unchanged.
EntriesByIndex buildEntriesByIndex(const std::vector<FileEntry>& entries);

}  // namespace zelk
