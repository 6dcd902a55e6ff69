/*
 * Walks block chains and builds entry paths the plain way, one block or one parent at a time,
 * keeping nothing between calls. readBlockChain and chainIsReadable share one walk and so apply
 * the same bounds; they differ in whether the data blocks are read. Each step of a linked chain
 * reads the hash entry from the package anew.
 */
#include "tests/support/reader_oracle.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/path_rules.h"
#include "platform/utf8.h"
#include "stfs/block_address.h"
#include "stfs/byte_order.h"

namespace zelk::oracle {
namespace {

// The next-block field of the block's hash entry, read from the package itself; nothing when the
// entry is not wholly inside.
std::optional<std::uint32_t> nextBlockOf(const StfsPackage& package, std::uint32_t block) {
  std::array<std::uint8_t, kHashEntrySize> entry;
  if (!package.source().read(hashEntryOffset(package.header(), block), entry)) return std::nullopt;
  // Three bytes, so at most 0xFFFFFF; whether the block lies inside the package is left to
  // followChain.
  return read24be(entry, kNextBlockOffset);
}

// Follows the chain; reads each block into `out` when there is one.
bool followChain(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
                 bool contiguous, Bytes* out) {
  std::uint32_t block = start;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      // The step comes before every block but the first, so the last block's next field is not
      // looked at: three contiguous blocks from 7 are 7, 8 and 9. `count` alone ends the walk,
      // even where a chain leads back into itself.
      const std::optional<std::uint32_t> next =
          contiguous ? std::optional<std::uint32_t>(block + 1) : nextBlockOf(package, block);
      if (!next) return false;
      block = *next;
    }
    const std::uint64_t offset = blockOffset(package.header(), block);
    // Checked before `out` grows, so a block outside the package costs no memory.
    if (!fitsInside(package.size(), offset, kBlockSize)) return false;
    if (out == nullptr) continue;
    const std::size_t held = out->size();
    out->resize(held + kBlockSize);
    if (!package.source().read(offset, std::span(*out).subspan(held))) {
      // Drops only the block that failed; those read before it stay in `out`.
      out->resize(held);
      return false;
    }
  }
  return true;
}

std::string joined(std::string_view outputFolderPath, std::span<const std::string_view> names) {
  std::string path(outputFolderPath);
  for (const std::string_view name : names) {
    if (!path.empty() && !platform::isPathSeparator(path.back())) {
      path.push_back(platform::pathSeparator());
    }
    path.append(name);
  }
  return path;
}

}  // namespace

LoadOutcome loadBytes(std::span<const std::uint8_t> bytes) {
  return loadPackageFromMemory(platform::PageBuffer(bytes.begin(), bytes.end()));
}

bool readBlockChain(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
                    bool contiguous, Bytes& out) {
  return followChain(package, start, count, contiguous, &out);
}

// Reads no data block: one that lies inside the package counts as readable.
bool chainIsReadable(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
                     bool contiguous) {
  return followChain(package, start, count, contiguous, nullptr);
}

EntryPath buildEntryPath(const FileEntry& entry, const EntriesByIndex& entriesByIndex,
                         std::string_view outputFolderPath) {
  EntryPath result;
  const auto refuse = [&](EntryPathStatus status, std::string_view name) {
    result.status = status;
    result.badName = name;
    return result;
  };
  std::vector<std::string_view> names;
  const FileEntry* at = &entry;
  // The bound ends the walk when parent indexes form a loop. It allows the entry itself and
  // kMaxAncestors names above it.
  while (at != nullptr && names.size() <= static_cast<std::size_t>(kMaxAncestors)) {
    if (!isSafeEntryName(at->name)) return refuse(EntryPathStatus::UnsafeName, at->name);
    names.push_back(at->name);
    at = at->parentIndex == -1 ? nullptr : entriesByIndex.find(at->parentIndex);
  }
  std::reverse(names.begin(), names.end());
  // Runs after the whole walk, so an unsafe name anywhere is reported first. Of several ill-formed
  // names the outermost is reported, of several unsafe ones the nearest to the entry.
  const auto illFormed = std::ranges::find_if(
      names, [](std::string_view name) { return !platform::isWellFormedUtf8(name); });
  if (illFormed != names.end()) return refuse(EntryPathStatus::IllFormedName, *illFormed);
  result.path = joined(outputFolderPath, names);
  return result;
}

}  // namespace zelk::oracle
