// The two timestamps of a file-table slot (updated at 0x38, accessed at 0x3C; see
// stfs/layout.h): a date and time packed into 32 bits, to the even second, with no time zone.
// They are read as UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stfs/byte_order.h"

namespace zelk {

struct EntryTime {
  std::uint16_t year = 1980;  // 1980 to 2107
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // even

  friend bool operator==(const EntryTime&, const EntryTime&) = default;
};

// Nothing when the value names no moment: month 0 or above 12, a day its month does not have in
// that year, hour above 23, minute or second above 59.
std::optional<EntryTime> decodeEntryTime(std::uint32_t packed);

// "2002-11-15 00:01:00"
std::string entryTimeText(const EntryTime& time);
// The same, appended: a listing writes one for each of millions of entries.
void appendEntryTimeText(std::string& text, const EntryTime& time);
// "2002-11-15T00:01:00Z", for JSON.
std::string entryTimeJsonText(const EntryTime& time);

struct EntryTimes {
  std::uint32_t updatedRaw = 0;
  std::uint32_t accessedRaw = 0;
  std::optional<EntryTime> updated;
  std::optional<EntryTime> accessed;
};

// Both stamps of a 64-byte slot; nothing when the slot is too short to hold them.
std::optional<EntryTimes> readEntryTimes(ByteView slot);

}  // namespace zelk
