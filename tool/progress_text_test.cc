/*
 * Checks the exact text for a table of counts, rates and widths, through the one public function.
 * The width rows share one set of figures; the rows on rounding, hours and digit grouping bring
 * their own.
 */
#include "tool/progress_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

// These are 64-bit because the 4 GiB used below is 2^32, one more than 32 bits can hold.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(ProgressText, FieldsAndWidths) {
  // 2.8 GiB left at 41 MiB/s: 69.9 seconds.
  const WriteFigures usb{kGiB * 6 / 5, 4 * kGiB, 312, 1024, true};
  const std::optional<double> rate = 41.0 * kMiB;
  const std::string full = "  1.2 GiB of 4.0 GiB | 312 of 1,024 files | 41 MiB/s | 1:10 left";
  struct Case {
    const char* what;
    WriteFigures figures;
    std::optional<double> bytesPerSecond;
    std::size_t columns;
    std::string text;
  };
  // The full line is 64 columns wide and its first field 20, so 63 drops only the time and 19
  // leaves nothing. In the hours row, 3 GiB less 512 bytes at 100 KiB/s takes about 31,457.3
  // seconds, rounded up to 31,458, which is 8:44:18.
  const std::vector<Case> cases = {
      {"all of it", usb, rate, 200, full},
      {"exactly as wide", usb, rate, full.size(), full},
      {"one column short: the time goes, whole", usb, rate, full.size() - 1,
       "  1.2 GiB of 4.0 GiB | 312 of 1,024 files | 41 MiB/s"},
      {"the files' field one column too wide", usb, rate, 40, "  1.2 GiB of 4.0 GiB"},
      {"not even the bytes fit", usb, rate, 19, ""},
      {"no width", usb, rate, 0, ""},
      {"no rate yet", usb, std::nullopt, 200, "  1.2 GiB of 4.0 GiB | 312 of 1,024 files"},
      {"a standstill has no time left", usb, 0.0, 200,
       "  1.2 GiB of 4.0 GiB | 312 of 1,024 files | 0 B/s"},
      {"hours, bytes, thousands",
       {512, 3 * kGiB, 0, 1234567, true},
       100.0 * 1024,
       200,
       "  512 B of 3.0 GiB | 0 of 1,234,567 files | 100 KiB/s | 8:44:18 left"},
      {"ten and more of a unit, without a decimal",
       {10 * kMiB, 1023 * kMiB, 1, 2, true},
       9.99 * kMiB,
       200,
       "  10 MiB of 1023 MiB | 1 of 2 files | 10 MiB/s | 1:42 left"},
      {"done",
       {7 * kMiB, 7 * kMiB, 1000, 1000, true},
       1.5 * kMiB,
       200,
       "  7.0 MiB of 7.0 MiB | 1,000 of 1,000 files | 1.5 MiB/s | 0:00 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(progressText(c.figures, c.bytesPerSecond, c.columns), c.text);
  }
}

}  // namespace
}  // namespace zelk
