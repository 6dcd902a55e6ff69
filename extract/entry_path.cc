#include "extract/entry_path.h"

#include <array>

#include "extract/utf8.h"

namespace zelk {
namespace {

constexpr char kSeparator = '/';

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The entry's own name first, then its ancestors nearest first.
struct NameChain {
  std::array<std::string_view, kMaxAncestors + 1> names;
  std::size_t length = 0;
};

}  // namespace

bool isSafeEntryName(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find('\\') != std::string_view::npos) return false;
  if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') return false;
  // No file name on this platform can hold a zero byte: the path would be cut there and the entry
  // land at another entry's path.
  if (name.find('\0') != std::string_view::npos) return false;
  return true;
}

std::string joinPath(std::string_view left, std::string_view right) {
  std::string joined;
  joined.reserve(left.size() + 1 + right.size());
  joined.append(left);
  if (!left.empty() && left.back() != kSeparator) joined.push_back(kSeparator);
  joined.append(right);
  return joined;
}

EntryPathResult buildEntryPath(const FileEntry& entry, const EntriesByIndex& entriesByIndex,
                               std::string_view outputFolderPath) {
  EntryPathResult result;
  if (!isSafeEntryName(entry.name)) {
    result.status = EntryPathStatus::UnsafeName;
    result.badName = entry.name;
    return result;
  }
  NameChain chain;
  chain.names[chain.length++] = entry.name;
  std::int32_t parent = entry.parentIndex;
  while (parent != -1) {
    const FileEntry* found = entriesByIndex.find(parent);
    if (found == nullptr) break;  // a missing parent counts as the top level
    if (chain.length == kMaxAncestors + 1) break;
    const FileEntry& ancestor = *found;
    if (!isSafeEntryName(ancestor.name)) {
      result.status = EntryPathStatus::UnsafeName;
      result.badName = ancestor.name;
      return result;
    }
    chain.names[chain.length++] = ancestor.name;
    parent = ancestor.parentIndex;
  }

  std::string relative;
  result.names.reserve(chain.length);
  for (std::size_t i = chain.length; i-- > 0;) {
    if (!isWellFormedUtf8(chain.names[i])) {
      result.status = EntryPathStatus::IllFormedName;
      result.badName = chain.names[i];
      return result;
    }
    if (!relative.empty()) relative.push_back(kSeparator);
    relative.append(chain.names[i]);
    result.names.push_back(chain.names[i]);
  }
  result.path = joinPath(outputFolderPath, relative);
  return result;
}

}  // namespace zelk
