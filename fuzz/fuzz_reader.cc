// The package reader and entry paths on bytes in memory, with no disk access: acceptance as in
// loading, the file table, the lookup and every entry's path. Beyond not crashing, each path that
// is built must stay beneath the output folder, and a file's prefix read must agree with its
// whole-chain read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "extract/entry_path.h"
#include "fuzz/input_limits.h"
#include "platform/utf8.h"
#include "stfs/file_table.h"

namespace {

constexpr std::string_view kOutputFolder = "out";
// Whole-chain reads keep every block, so only short chains are compared.
constexpr std::uint32_t kMaxComparedBlocks = 64;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// Every component beneath the output folder is a name that passed the tests, the last one the
// entry's own, and there are at most 65 of them.
void checkBuiltPath(const zelk::FileEntry& entry, std::string_view path) {
  require(path.substr(0, kOutputFolder.size() + 1) == "out/");
  std::string_view rest = path.substr(kOutputFolder.size() + 1);
  std::size_t components = 0;
  std::string_view last;
  for (;;) {
    const std::size_t cut = rest.find('/');
    last = rest.substr(0, cut);
    require(!last.empty() && zelk::isSafeEntryName(last) && zelk::platform::isWellFormedUtf8(last));
    ++components;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  require(components <= zelk::kMaxAncestors + 1);
  require(last == entry.name);
}

void checkEntryPath(const zelk::FileEntry& entry, const zelk::EntriesByIndex& entriesByIndex) {
  const zelk::EntryPathResult result = zelk::buildEntryPath(entry, entriesByIndex, kOutputFolder);
  switch (result.status) {
    case zelk::EntryPathStatus::Built:
      checkBuiltPath(entry, result.path);
      break;
    case zelk::EntryPathStatus::UnsafeName:
      require(!zelk::isSafeEntryName(result.badName));
      break;
    case zelk::EntryPathStatus::IllFormedName:
      require(zelk::isSafeEntryName(result.badName) &&
              !zelk::platform::isWellFormedUtf8(result.badName));
      break;
  }
}

void checkPrefixRead(const zelk::StfsPackage& package, const zelk::FileEntry& entry) {
  if (entry.isDirectory || entry.blockCount > kMaxComparedBlocks) return;
  zelk::ByteBuffer whole;
  zelk::ByteBuffer prefix;
  const bool wholeRead =
      package.readBlockChain(entry.startBlock, entry.blockCount, entry.contiguous, whole);
  require(package.chainIsReadable(entry.startBlock, entry.blockCount, entry.contiguous) ==
          wholeRead);
  if (!wholeRead) return;
  require(whole.size() == std::size_t{entry.blockCount} * zelk::kBlockSize);
  if (whole.size() > entry.size) whole.resize(entry.size);
  zelk::ChainRuns runs(package, entry.startBlock, entry.blockCount, entry.contiguous, entry.size);
  while (const auto run = runs.next()) {
    const std::size_t held = prefix.size();
    prefix.resize(held + run->length);
    require(package.source().read(run->offset, std::span(prefix).subspan(held)));
  }
  require(prefix == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zelk::LoadOutcome loaded = zelk::acceptImage(zelk::ImageBuffer(data, data + size));
  if (loaded.status != zelk::LoadStatus::Accepted) {
    require(loaded.reason == zelk::kReasonFileTooSmall || loaded.reason == zelk::kReasonNotStfs);
    return 0;
  }
  const zelk::StfsPackage& package = loaded.package;
  if (!zelk::fuzz::tableWithinLimits(package)) return 0;
  const auto entries = zelk::readFileTable(package);
  if (!entries) return 0;

  const zelk::EntriesByIndex entriesByIndex = zelk::buildEntriesByIndex(*entries);
  const auto reachable = static_cast<std::size_t>(
      std::count_if(entries->begin(), entries->end(), [](const zelk::FileEntry& entry) {
        return entry.index < zelk::EntriesByIndex::kReachableSlots;
      }));
  require(entriesByIndex.size() == reachable);
  for (const zelk::FileEntry& entry : *entries) {
    require(!entry.name.empty() && entry.name.size() < 64);
    checkEntryPath(entry, entriesByIndex);
    checkPrefixRead(package, entry);
  }
  return 0;
}
