/*
 * Unpacks 32-bit stamps into calendar fields and writes those fields as text. readEntryTimes takes
 * two big-endian words from a slot and passes both through decodeEntryTime, which yields a date
 * and time that exist or nothing. The two text forms share one formatter and differ only in the
 * separator and the ending. Formatting checks nothing, so it relies on fields that fit their
 * widths, as decoded ones do.
 */
#include "stfs/entry_time.h"

#include <array>
#include <string_view>

#include "stfs/layout.h"

namespace zelk {
namespace {

bool isLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month is used as an index and must be 1 to 12; decodeEntryTime tests it before calling this.
unsigned daysIn(unsigned month, unsigned year) {
  constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Fixed widths: a year here has four digits and every other field two.
void appendDigits(std::string& text, unsigned value, std::size_t width) {
  const std::size_t start = text.size();
  text.resize(start + width);
  // Filled from the last digit back, so 5 in width 2 becomes "05". Digits beyond the width would
  // be lost from the left.
  for (std::size_t at = start + width; at > start; value /= 10) {
    text[--at] = static_cast<char>('0' + value % 10);
  }
}

// The date, `between`, the time, then `after`.
void appendFormatted(std::string& text, const EntryTime& time, char between,
                     std::string_view after) {
  appendDigits(text, time.year, 4);
  text += '-';
  appendDigits(text, time.month, 2);
  text += '-';
  appendDigits(text, time.day, 2);
  text += between;
  appendDigits(text, time.hour, 2);
  text += ':';
  appendDigits(text, time.minute, 2);
  text += ':';
  appendDigits(text, time.second, 2);
  text += after;
}

}  // namespace

std::optional<EntryTime> decodeEntryTime(std::uint32_t packed) {
  const unsigned date = packed >> 16;
  const unsigned clock = packed & 0xFFFFu;
  // Seven bits of year end at 1980 + 127 = 2107. The date half 0x2D6F gives 22, 11 and 15, which
  // is 2002-11-15.
  const unsigned year = 1980 + (date >> 9);
  const unsigned month = (date >> 5) & 0xFu;
  const unsigned day = date & 0x1Fu;
  const unsigned hour = clock >> 11;
  const unsigned minute = (clock >> 5) & 0x3Fu;
  // Stored in steps of two seconds, so 30 and 31 become 60 and 62 and are refused below.
  const unsigned second = (clock & 0x1Fu) * 2;
  if (month < 1 || month > 12 || day < 1 || day > daysIn(month, year)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return EntryTime{static_cast<std::uint16_t>(year),  static_cast<std::uint8_t>(month),
                   static_cast<std::uint8_t>(day),    static_cast<std::uint8_t>(hour),
                   static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second)};
}

void appendEntryTimeText(std::string& text, const EntryTime& time) {
  appendFormatted(text, time, ' ', "");
}

std::string entryTimeText(const EntryTime& time) {
  std::string text;
  appendEntryTimeText(text, time);
  return text;
}

std::string entryTimeJsonText(const EntryTime& time) {
  std::string text;
  appendFormatted(text, time, 'T', "Z");
  return text;
}

std::optional<EntryTimes> readEntryTimes(ByteView slot) {
  const std::optional<std::uint32_t> updated = read32be(slot, kSlotUpdatedOffset);
  const std::optional<std::uint32_t> accessed = read32be(slot, kSlotAccessedOffset);
  if (!updated || !accessed) return std::nullopt;
  // A stamp that names no moment leaves its optional empty, while its raw value is still handed
  // on.
  return EntryTimes{*updated, *accessed, decodeEntryTime(*updated), decodeEntryTime(*accessed)};
}

}  // namespace zelk
