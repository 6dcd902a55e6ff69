#include "extract/entry_path.h"

#include <algorithm>
#include <array>

#include "platform/path_rules.h"
#include "platform/utf8.h"

namespace zelk {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool isSafeEntryName(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find('\\') != std::string_view::npos) return false;
  if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') return false;
  // No file name on this platform can hold a zero byte: the path would be cut there and the entry
  // land at another entry's path.
  if (name.find('\0') != std::string_view::npos) return false;
  return platform::keepsNameAsWritten(name);
}

std::string joinPath(std::string_view left, std::string_view right) {
  std::string joined;
  joined.reserve(left.size() + 1 + right.size());
  joined.append(left);
  if (!left.empty() && !platform::isPathSeparator(left.back())) {
    joined.push_back(platform::pathSeparator());
  }
  joined.append(right);
  return joined;
}

// The parent folder of a top-level file's path: step back over its name, then over the
// separators before it, never into the root. That is the output folder as typed, less separators
// that end it, except for a bare drive: "C:" joins to "C:\f", whose parent is "C:\".
std::string outputFolderRoot(std::string_view outputFolderPath) {
  const std::string joined = joinPath(outputFolderPath, "f");
  const std::size_t root = platform::rootLength(joined);
  std::size_t end = joined.size();
  while (end > root && !platform::isPathSeparator(joined[end - 1])) --end;
  while (end > root && platform::isPathSeparator(joined[end - 1])) --end;
  return joined.substr(0, end);
}

EntryNameChain entryNameChain(const FileEntry& entry, const EntriesByIndex& entriesByIndex) {
  EntryNameChain result;
  // Gathered nearest first, then turned round.
  result.entries[result.length++] = &entry;
  for (std::int32_t parent = entry.parentIndex; parent != -1;) {
    const FileEntry* found = entriesByIndex.find(parent);
    if (found == nullptr) break;  // a missing parent counts as the top level
    if (result.length == kMaxAncestors + 1) break;
    result.entries[result.length++] = found;
    parent = found->parentIndex;
  }
  const auto chain = std::span(result.entries).first(result.length);
  const auto refuse = [&](EntryPathStatus status, const FileEntry* named) {
    result.status = status;
    result.badName = named->name;
  };
  // The name refused is the nearest unsafe one, as a walk from the entry outwards meets it.
  const auto unsafe = std::find_if(chain.begin(), chain.end(), [](const FileEntry* named) {
    return !isSafeEntryName(named->name);
  });
  const FileEntry* const unsafeNamed = unsafe == chain.end() ? nullptr : *unsafe;
  std::reverse(chain.begin(), chain.end());
  if (unsafeNamed != nullptr) {
    refuse(EntryPathStatus::UnsafeName, unsafeNamed);
    return result;
  }
  const auto illFormed = std::find_if(chain.begin(), chain.end(), [](const FileEntry* named) {
    return !platform::isWellFormedUtf8(named->name);
  });
  if (illFormed != chain.end()) refuse(EntryPathStatus::IllFormedName, *illFormed);
  return result;
}

std::string joinNames(std::string_view outputFolderPath, std::span<const std::string_view> names) {
  std::string relative;
  for (const std::string_view name : names) {
    if (!relative.empty()) relative.push_back(platform::pathSeparator());
    relative.append(name);
  }
  return joinPath(outputFolderPath, relative);
}

}  // namespace zelk
