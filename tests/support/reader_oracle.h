// A plain reader that the tests and fuzz targets check the real one against: each answer worked
// out the obvious way, with nothing remembered, shared or cut short, whatever it costs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/entry_path.h"
#include "stfs/file_table.h"
#include "stfs/stfs_package.h"

namespace zelk::oracle {

using Bytes = std::vector<std::uint8_t>;

// The package that loading a copy of `bytes` from memory gives.
LoadOutcome loadBytes(std::span<const std::uint8_t> bytes);

// Appends `count` blocks of the chain beginning at `start` to `out`: each block found from the
// block addressing, each next-block field read from the package's bytes when it is needed.
// Yields false, with the blocks read so far left in `out`, when a block or hash entry it needs
// is outside the package.
bool readBlockChain(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
                    bool contiguous, Bytes& out);

// What readBlockChain yields, without reading a data block.
bool chainIsReadable(const StfsPackage& package, std::uint32_t start, std::uint32_t count,
                     bool contiguous);

struct EntryPath {
  EntryPathStatus status = EntryPathStatus::Built;
  std::string path;          // when built: the output folder path and the names, joined
  std::string_view badName;  // otherwise: the stored name that failed
};

// An entry's path beneath the output folder: its own name, then its ancestors' found by parent
// index, nearest first, each tested as it is taken, at most kMaxAncestors of them; then every
// name tested for UTF-8, outermost first.
EntryPath buildEntryPath(const FileEntry& entry, const EntriesByIndex& entriesByIndex,
                         std::string_view outputFolderPath);

}  // namespace zelk::oracle
