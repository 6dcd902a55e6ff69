/*
 * Turns the counts and the rate into separate fields of text, then joins as many of them from the
 * left as the width allows. Which fields exist depends on whether a rate is known and can yield a
 * time. Nothing is kept between calls.
 */
#include "tool/progress_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace zelk {
namespace {

// "512 B", "41 MiB", "1.2 GiB": one decimal below ten of the unit, as a glance needs no more.
std::string byteAmount(double bytes) {
  constexpr std::array<std::string_view, 5> kUnits = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < kUnits.size()) {
    bytes /= 1024;
    ++unit;
  }
  std::array<char, 32> text;
  // The limit is 9.95 because `%.1f` would turn 9.99 into "10.0"; it prints as "10" instead. Plain
  // bytes get no decimal.
  const bool decimal = unit > 0 && bytes < 9.95;
  const int length = std::snprintf(text.data(), text.size(), decimal ? "%.1f %s" : "%.0f %s", bytes,
                                   kUnits[unit].data());
  return {text.data(), static_cast<std::size_t>(length)};
}

// "1,024": thousands apart, so that a count of files is read at a glance.
std::string count(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so an insertion never shifts a position still to come: 1234567 becomes
  // 1234,567, then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// "1:10", "2:03:45".
std::string duration(double seconds) {
  // Rounded up, so 69.9 seconds shows as 1:10, and 0:00 means that nothing is left.
  const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  std::array<char, 48> text;
  const int length = whole >= 3600 ? std::snprintf(text.data(), text.size(), "%llu:%02llu:%02llu",
                                                   static_cast<unsigned long long>(whole / 3600),
                                                   static_cast<unsigned long long>(whole / 60 % 60),
                                                   static_cast<unsigned long long>(whole % 60))
                                   : std::snprintf(text.data(), text.size(), "%llu:%02llu",
                                                   static_cast<unsigned long long>(whole / 60),
                                                   static_cast<unsigned long long>(whole % 60));
  return {text.data(), static_cast<std::size_t>(length)};
}

std::vector<std::string> fields(const WriteFigures& figures, std::optional<double> bytesPerSecond) {
  std::vector<std::string> all = {
      "  " + byteAmount(static_cast<double>(figures.bytesWritten)) + " of " +
          byteAmount(static_cast<double>(figures.bytesToWrite)),
      count(figures.filesWritten) + " of " + count(figures.filesToWrite) + " files",
  };
  if (!bytesPerSecond) return all;
  all.push_back(byteAmount(*bytesPerSecond) + "/s");
  // A zero rate would divide by zero, and more written than planned would wrap the unsigned
  // subtraction; either way the rate stands without a time.
  if (*bytesPerSecond > 0 && figures.bytesWritten <= figures.bytesToWrite) {
    const auto left = static_cast<double>(figures.bytesToWrite - figures.bytesWritten);
    all.push_back(duration(left / *bytesPerSecond) + " left");
  }
  return all;
}

}  // namespace

std::string progressText(const WriteFigures& figures, std::optional<double> bytesPerSecond,
                         std::size_t columns) {
  constexpr std::string_view kBetween = " | ";
  std::string line;
  for (const std::string& field : fields(figures, bytesPerSecond)) {
    const std::size_t width = (line.empty() ? 0 : kBetween.size()) + field.size();
    // Stops at the first field that does not fit, even if a later one would. At 40 columns, 20 for
    // the first field and 21 for the next with its separator make 41, so one field remains.
    if (line.size() + width > columns) break;
    if (!line.empty()) line.append(kBetween);
    line.append(field);
  }
  return line;
}

}  // namespace zelk
