// The file table: a linked chain of blocks holding 64-byte slots, 64 to a block (stfs/layout.h),
// decoded into entries. Nothing of a slot is checked here beyond whether it is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "stfs/layout.h"
#include "stfs/stfs_package.h"

namespace zelk {

// One non-empty 64-byte slot of the file table. The fields are ordered so that the two stamps
// fill what would otherwise be padding: 48 bytes an entry, for tables of four million.
struct FileEntry {
  // Raw stored bytes, 1 to 63 of them, kept by the entry list (or, from decodeFileEntry, the slot).
  std::string_view name;
  std::int32_t index = 0;  // slot position in the table, empty slots counted
  bool isDirectory = false;
  bool contiguous = false;
  std::int16_t parentIndex = -1;
  std::uint32_t blockCount = 0;  // 24-bit
  std::uint32_t startBlock = 0;  // 24-bit
  std::uint32_t size = 0;
  // The two timestamps as stored, packed (stfs/entry_time.h decodes them); extraction reads
  // neither.
  std::uint32_t updated = 0;
  std::uint32_t accessed = 0;
};

// Where a table whose chain loops starts over. A chain that comes back to a block it has named
// goes on as it went from there, so from that block on the table lists the same cycle of blocks
// again and again, the last time perhaps in part: each entry from `start + length` on is the one
// `length` positions before it, in a slot one cycle of blocks further on.
struct TableCycle {
  std::size_t start = 0;   // the position in the entry list of the first entry of the first cycle
  std::size_t length = 0;  // entries in one cycle, at least one
  bool operator==(const TableCycle&) const = default;
};

// The entry list: the non-empty slots in slot order. It keeps the bytes its entries' names view;
// a table whose blocks repeat (a chain that loops) repeats its names, which are then kept once.
class EntryList {
 public:
  const FileEntry* begin() const { return entries_.data(); }
  const FileEntry* end() const { return entries_.data() + entries_.size(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const FileEntry& operator[](std::size_t i) const { return entries_[i]; }
  operator std::span<const FileEntry>() const { return entries_; }

  void reserve(std::size_t count) { entries_.reserve(count); }
  void add(const FileEntry& entry) { entries_.push_back(entry); }
  // A copy of `name` that lives as long as the list.
  std::string_view keep(std::string_view name);

  // Set when the table's chain loops over blocks that hold entries.
  const std::optional<TableCycle>& cycle() const { return cycle_; }
  void setCycle(const TableCycle& cycle) { cycle_ = cycle; }

 private:
  std::vector<FileEntry> entries_;
  std::optional<TableCycle> cycle_;
  std::vector<std::unique_ptr<char[]>> nameChunks_;
  std::size_t chunkUsed_ = 0;
};

// The entries that can be ancestors, by slot index. A parent index is 16-bit and signed, so only
// slots 0 to 32767 are ever looked up; a flat table of them answers in one step and costs nothing
// per entry beyond.
class EntriesByIndex {
 public:
  static constexpr std::int32_t kReachableSlots = 32768;

  // The entry in that slot, or null: the slot is empty, beyond the table, or never a parent.
  const FileEntry* find(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= slots_.size()) return nullptr;
    return slots_[static_cast<std::size_t>(index)];
  }
  // How many entries it holds: those in slots below kReachableSlots.
  std::size_t size() const { return count_; }

 private:
  friend EntriesByIndex buildEntriesByIndex(std::span<const FileEntry> entries);
  std::vector<const FileEntry*> slots_;
  std::size_t count_ = 0;
};

// The name views `slot`.
std::optional<FileEntry> decodeFileEntry(std::span<const std::uint8_t, kSlotSize> slot,
                                         std::int32_t index);

// The non-empty slots in slot order, or nothing when the table's chain cannot be read. Each block
// is read once to count its slots in use and once to decode them; a block the chain comes back to
// is not read again, its entries are those already decoded.
std::optional<EntryList> readFileTable(const StfsPackage& package);

// Refers into `entries`, which must outlive it and stay unchanged.
EntriesByIndex buildEntriesByIndex(std::span<const FileEntry> entries);

}  // namespace zelk
