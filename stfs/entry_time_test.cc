/*
 * Checks the decoding of packed stamps, their two text forms and the reading of both stamps from a
 * slot. Valid moments are decoded and then formatted against texts written out in full, so decoder
 * and formatter are tested together. The slot tests separate two failures: a slot that is too
 * short gives no result, while a stamp that names no moment leaves just its own field empty.
 */
#include "stfs/entry_time.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Packed as the notes give it, independently of the decoder: the date's bits 15-9 year - 1980,
// 8-5 month, 4-0 day; the time's bits 15-11 hour, 10-5 minute, 4-0 seconds / 2.
constexpr std::uint32_t packed(unsigned year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute, unsigned halfSeconds) {
  // Nothing is range-checked, so impossible moments can be built too. Month 15, minute 63 and
  // half-second 31 still fit their bit fields and do not spill into a neighbour.
  const unsigned date = ((year - 1980) << 9) | (month << 5) | day;
  const unsigned clock = (hour << 11) | (minute << 5) | halfSeconds;
  return (date << 16) | clock;
}

TEST(EntryTime, ValidMomentsAndTheirTwoForms) {
  struct Case {
    const char* what;
    std::uint32_t value;
    const char* text;
    const char* json;
  };
  // The first value is a literal and does not pass through packed(), which ties the bit layout to
  // a known stamp.
  const std::vector<Case> cases = {
      {"the packaging default of the official packages", 0x2D6F0020, "2002-11-15 00:01:00",
       "2002-11-15T00:01:00Z"},
      {"the earliest", packed(1980, 1, 1, 0, 0, 0), "1980-01-01 00:00:00", "1980-01-01T00:00:00Z"},
      {"the latest", packed(2107, 12, 31, 23, 59, 29), "2107-12-31 23:59:58",
       "2107-12-31T23:59:58Z"},
      {"29 February of a year divisible by 400", packed(2000, 2, 29, 12, 30, 15),
       "2000-02-29 12:30:30", "2000-02-29T12:30:30Z"},
      {"29 February of a year divisible by 4", packed(2024, 2, 29, 1, 2, 3), "2024-02-29 01:02:06",
       "2024-02-29T01:02:06Z"},
      {"28 February of a common year", packed(2023, 2, 28, 0, 0, 0), "2023-02-28 00:00:00",
       "2023-02-28T00:00:00Z"},
      {"30 April", packed(2011, 4, 30, 9, 5, 0), "2011-04-30 09:05:00", "2011-04-30T09:05:00Z"},
      {"31 January", packed(2044, 1, 31, 0, 0, 0), "2044-01-31 00:00:00", "2044-01-31T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<EntryTime> time = decodeEntryTime(c.value);
    // Ends the test here, because the lines below dereference the optional.
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(entryTimeText(*time), c.text);
    EXPECT_EQ(entryTimeJsonText(*time), c.json);
  }
}

TEST(EntryTime, ValuesThatNameNoMoment) {
  struct Case {
    const char* what;
    std::uint32_t value;
  };
  // The packed cases break one field each, so a missing check cannot hide behind another.
  // 0x00030002 has day 3 and a valid time of 00:00:04, leaving the month as its only fault.
  const std::vector<Case> cases = {
      {"month 0, as in a real profile", 0x00030002},
      {"all zero", 0},
      {"all ones", 0xFFFFFFFF},
      {"month 13", packed(2010, 13, 1, 0, 0, 0)},
      {"month 15", packed(2010, 15, 1, 0, 0, 0)},
      {"day 0", packed(2010, 5, 0, 0, 0, 0)},
      {"29 February of a century year not divisible by 400", packed(2100, 2, 29, 0, 0, 0)},
      {"29 February of a common year", packed(2023, 2, 29, 0, 0, 0)},
      {"30 February of a leap year", packed(2024, 2, 30, 0, 0, 0)},
      {"31 April", packed(2010, 4, 31, 0, 0, 0)},
      {"31 June", packed(2010, 6, 31, 0, 0, 0)},
      {"31 September", packed(2010, 9, 31, 0, 0, 0)},
      {"31 November", packed(2010, 11, 31, 0, 0, 0)},
      {"hour 24", packed(2010, 1, 1, 24, 0, 0)},
      {"hour 25", packed(2010, 1, 1, 25, 0, 0)},
      {"minute 60", packed(2010, 1, 1, 0, 60, 0)},
      {"minute 63", packed(2010, 1, 1, 0, 63, 0)},
      {"second 60", packed(2010, 1, 1, 0, 0, 30)},
      {"second 62", packed(2010, 1, 1, 0, 0, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeEntryTime(c.value), std::nullopt);
  }
}

void putBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // The shifts run 24, 16, 8, 0, so the highest byte comes first. The caller must leave four bytes
  // of room from `at`.
  for (std::size_t i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

TEST(EntryTime, BothStampsOfASlot) {
  // The filler 0xEEEEEEEE has hour 29, so a stamp read from unwritten bytes would decode to
  // nothing.
  std::vector<std::uint8_t> slot(64, 0xEE);
  // A valid date of its own: a read four bytes too early would show up as the year 2001.
  putBigEndian32(slot, 0x34, packed(2001, 1, 1, 0, 0, 0));      // the size field, just before
  putBigEndian32(slot, 0x38, packed(2011, 6, 29, 10, 20, 15));  // updated
  putBigEndian32(slot, 0x3C, packed(2011, 7, 19, 23, 0, 1));    // accessed
  const std::optional<EntryTimes> times = readEntryTimes(slot);
  ASSERT_TRUE(times.has_value());
  EXPECT_EQ(times->updatedRaw, packed(2011, 6, 29, 10, 20, 15));
  EXPECT_EQ(times->accessedRaw, packed(2011, 7, 19, 23, 0, 1));
  ASSERT_TRUE(times->updated && times->accessed);
  EXPECT_EQ(entryTimeText(*times->updated), "2011-06-29 10:20:30");
  EXPECT_EQ(entryTimeText(*times->accessed), "2011-07-19 23:00:02");

  // Only the updated stamp is replaced. The accessed one must still decode, which shows that the
  // two are judged separately.
  putBigEndian32(slot, 0x38, 0x00030002);
  const std::optional<EntryTimes> oneInvalid = readEntryTimes(slot);
  ASSERT_TRUE(oneInvalid.has_value());
  EXPECT_EQ(oneInvalid->updatedRaw, 0x00030002u);
  EXPECT_EQ(oneInvalid->updated, std::nullopt);
  EXPECT_TRUE(oneInvalid->accessed.has_value());
}

TEST(EntryTime, ASlotTooShortForItsStampsYieldsNothing) {
  const std::vector<std::uint8_t> slot(64, 0);
  // Zero stamps have month 0 and name no moment, yet the result is present: the outer optional
  // speaks only of the slot's length.
  EXPECT_TRUE(readEntryTimes(slot).has_value());
  // 63 bytes cut off the last byte of the accessed stamp; 0x3C bytes hold the updated stamp whole
  // and none of the accessed one. Both must give nothing rather than half a result.
  EXPECT_EQ(readEntryTimes(ByteView(slot).first(63)), std::nullopt);
  EXPECT_EQ(readEntryTimes(ByteView(slot).first(0x3C)), std::nullopt);
  EXPECT_EQ(readEntryTimes(ByteView{}), std::nullopt);
}

}  // namespace
}  // namespace zelk
