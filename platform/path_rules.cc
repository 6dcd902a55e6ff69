/*
 * Validates and converts path text and folds its case. Folding goes through a name once: ASCII
 * letters are lowered directly, other characters are looked up in a table of runs, and broken
 * bytes are copied.
 */
#include "platform/path_rules.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/case_folding_table.h"
#include "platform/utf8.h"

namespace zelk::platform {
namespace {

char32_t foldedCodePoint(char32_t c) {
  const std::span<const CaseFoldingRun> runs = kCaseFoldingRuns;
  // The search needs runs sorted by their first character; the run before the one found is then
  // the last that starts at or below c.
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), c,
                       [](char32_t value, const CaseFoldingRun& run) { return value < run.first; });
  if (after == runs.begin()) return c;
  const CaseFoldingRun& run = *(after - 1);
  // In a run from 0x100 with step 2, 0x102 folds but 0x101 stays as it is.
  if (c > run.last || (c - run.first) % run.step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

std::uint8_t byteAt(std::string_view text, std::size_t at) {
  // Where char is signed, 0xC3 would otherwise be negative and pass the ASCII test.
  return static_cast<std::uint8_t>(text[at]);
}

}  // namespace

std::optional<std::string> toPathText(std::string_view utf8) {
  if (!isWellFormedUtf8(utf8)) return std::nullopt;
  return std::string(utf8);
}

std::filesystem::path toFileSystemPath(std::string_view pathText) {
  return std::filesystem::path(std::u8string(pathText.begin(), pathText.end()));
}

bool namesTheFolderItself(std::string_view name) { return name == "."; }

void appendCaseFolded(std::string_view name, std::string& folded) {
  std::size_t at = 0;
  while (at < name.size()) {
    const char c = name[at];
    if (byteAt(name, at) < 0x80) {  // the common case, without the table
      folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++at;
      continue;
    }
    const Utf8Character decoded = decodeUtf8(name.substr(at));
    // Moving on by one byte lets a good character after a broken one still fold: C3 C3 89 gives C3
    // C3 A9.
    if (decoded.length == 0) {
      folded.push_back(c);
      ++at;
      continue;
    }
    appendUtf8(foldedCodePoint(decoded.codePoint), folded);
    at += decoded.length;
  }
}

}  // namespace zelk::platform
