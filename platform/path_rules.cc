#include "platform/path_rules.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/case_folding_table.h"

namespace zelk::platform {
namespace {

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // 0: not a well-formed sequence
};

std::uint8_t byteAt(std::string_view text, std::size_t at) {
  return static_cast<std::uint8_t>(text[at]);
}

// Only as strict as folding needs: a sequence that is not well-formed is copied as it stands.
Decoded decodeAt(std::string_view text, std::size_t at) {
  const std::uint8_t lead = byteAt(text, at);
  std::size_t length = 0;
  char32_t codePoint = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07u;
  }
  if (length == 0 || length > text.size() - at) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byteAt(text, at + i);
    if ((next & 0xC0u) != 0x80u) return {0, 0};
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  return {codePoint, length};
}

void appendUtf8(char32_t c, std::string& out) {
  const auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0u | (c >> 6));
    put(0x80u | (c & 0x3Fu));
  } else if (c < 0x10000) {
    put(0xE0u | (c >> 12));
    put(0x80u | ((c >> 6) & 0x3Fu));
    put(0x80u | (c & 0x3Fu));
  } else {
    put(0xF0u | (c >> 18));
    put(0x80u | ((c >> 12) & 0x3Fu));
    put(0x80u | ((c >> 6) & 0x3Fu));
    put(0x80u | (c & 0x3Fu));
  }
}

char32_t foldedCodePoint(char32_t c) {
  const std::span<const CaseFoldingRun> runs = kCaseFoldingRuns;
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), c,
                       [](char32_t value, const CaseFoldingRun& run) { return value < run.first; });
  if (after == runs.begin()) return c;
  const CaseFoldingRun& run = *(after - 1);
  if (c > run.last || (c - run.first) % run.step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

}  // namespace

void appendCaseFolded(std::string_view name, std::string& folded) {
  std::size_t at = 0;
  while (at < name.size()) {
    const char c = name[at];
    if (byteAt(name, at) < 0x80) {  // the common case, without the table
      folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++at;
      continue;
    }
    const Decoded decoded = decodeAt(name, at);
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
