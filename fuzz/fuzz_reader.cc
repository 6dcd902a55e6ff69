// The package reader and the plan on bytes in memory, with no disk access: loading, the file
// table, the lookup and the plan of every entry, each checked against the plain reader of
// tests/support/reader_oracle.h. Beyond not crashing, the plan must go in table order up to the
// entry that ends it, give each entry the path the oracle builds (beneath the output folder), and
// judge each file's chain as the oracle reads it; a file's runs must hold the prefix of its whole
// chain.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "extract/entry_path.h"
#include "extract/extraction_plan.h"
#include "fuzz/input_limits.h"
#include "platform/utf8.h"
#include "stfs/chain_walk.h"
#include "stfs/file_table.h"
#include "tests/support/reader_oracle.h"

namespace {

constexpr std::string_view kOutputFolder = "out";
// The oracle follows every block a chain claims, and whole-chain reads keep every block, so only
// chains up to these lengths are checked against it, and only so many blocks for one input.
constexpr std::uint32_t kMaxFollowedBlocks = 4096;
constexpr std::uint32_t kMaxComparedBlocks = 64;
constexpr std::uint64_t kFollowedBlocksPerInput = std::uint64_t{1} << 18;

std::uint64_t followedBlocks = 0;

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

// What the oracle makes of the entry's names agrees with their tests, and with what the plan's
// own walk up the parents finds.
zelk::oracle::EntryPath checkEntryPath(const zelk::FileEntry& entry,
                                       const zelk::EntriesByIndex& entriesByIndex) {
  zelk::oracle::EntryPath path = zelk::oracle::buildEntryPath(entry, entriesByIndex, kOutputFolder);
  const zelk::EntryNameChain chain = zelk::entryNameChain(entry, entriesByIndex);
  require(chain.status == path.status && chain.badName.data() == path.badName.data());
  switch (path.status) {
    case zelk::EntryPathStatus::Built:
      checkBuiltPath(entry, path.path);
      break;
    case zelk::EntryPathStatus::UnsafeName:
      require(!zelk::isSafeEntryName(path.badName));
      break;
    case zelk::EntryPathStatus::IllFormedName:
      require(zelk::isSafeEntryName(path.badName) &&
              !zelk::platform::isWellFormedUtf8(path.badName));
      break;
  }
  return path;
}

// The plan's verdict on a file's chain is the oracle's, and its runs hold the chain's prefix.
void checkChain(const zelk::StfsPackage& package, const zelk::FileEntry& entry, bool readable) {
  if (entry.isDirectory || entry.blockCount > kMaxFollowedBlocks) return;
  followedBlocks += entry.blockCount;
  if (followedBlocks > kFollowedBlocksPerInput) return;
  const std::uint32_t start = entry.startBlock;
  const std::uint32_t count = entry.blockCount;
  require(zelk::oracle::chainIsReadable(package, start, count, entry.contiguous) == readable);
  require(zelk::chainIsReadable(package, start, count, entry.contiguous) == readable);
  if (!readable || count > kMaxComparedBlocks) return;
  zelk::oracle::Bytes whole;
  require(zelk::oracle::readBlockChain(package, start, count, entry.contiguous, whole));
  require(whole.size() == std::size_t{count} * zelk::kBlockSize);
  if (whole.size() > entry.size) whole.resize(entry.size);
  zelk::oracle::Bytes prefix;
  zelk::ChainRuns runs(package, start, count, entry.contiguous, entry.size);
  while (const auto run = runs.next()) {
    const std::size_t held = prefix.size();
    prefix.resize(held + run->length);
    require(package.source().read(run->offset, std::span(prefix).subspan(held)));
  }
  require(!runs.damaged() && prefix == whole);
}

// The plan holds the entries in table order up to the one that ends it, each at the oracle's
// path; the one that ends it fails for the reason the plan gives.
void checkPlan(const zelk::StfsPackage& package, const zelk::EntryList& entries,
               const zelk::EntriesByIndex& entriesByIndex) {
  const zelk::ExtractionPlan plan =
      zelk::planExtraction(entries, entriesByIndex, package, kOutputFolder);
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    require(plan.entries[i].position.number() == i);
    const zelk::oracle::EntryPath path = checkEntryPath(entries[i], entriesByIndex);
    require(path.status == zelk::EntryPathStatus::Built);
    require(plan.pathOf(plan.entries[i].place) == path.path);
    checkChain(package, entries[i], true);
  }
  if (plan.stop == zelk::PlanStop::None) {
    require(plan.entries.size() == entries.size());
    return;
  }
  require(plan.entries.size() < entries.size());
  const zelk::FileEntry& last = entries[plan.entries.size()];
  const zelk::oracle::EntryPath path = checkEntryPath(last, entriesByIndex);
  require(plan.stopName.data() ==
          (plan.stop == zelk::PlanStop::Damaged ? last.name.data() : path.badName.data()));
  switch (plan.stop) {
    case zelk::PlanStop::UnsafeName:
      require(path.status == zelk::EntryPathStatus::UnsafeName);
      break;
    case zelk::PlanStop::IllFormedName:
      require(path.status == zelk::EntryPathStatus::IllFormedName);
      break;
    case zelk::PlanStop::Damaged:
      require(path.status == zelk::EntryPathStatus::Built && !last.isDirectory);
      require(plan.damaged && plan.damaged->position.number() == plan.entries.size());
      require(plan.pathOf(plan.damaged->place) == path.path);
      checkChain(package, last, false);
      break;
    case zelk::PlanStop::None:
      break;
  }
}

// Where the reader says a table that loops starts over, every entry from the end of the first
// cycle on is the one a cycle before it, in a slot further on by the same number of slots.
void checkCycle(const zelk::EntryList& entries) {
  const auto& cycle = entries.cycle();
  if (!cycle) return;
  require(cycle->length > 0 && cycle->start + cycle->length <= entries.size());
  const std::size_t first = cycle->start + cycle->length;
  const std::int32_t slotsOn =
      first < entries.size() ? entries[first].index - entries[cycle->start].index : 0;
  require(slotsOn >= 0 && slotsOn % static_cast<std::int32_t>(zelk::kSlotsPerBlock) == 0);
  for (std::size_t position = first; position < entries.size(); ++position) {
    const zelk::FileEntry& entry = entries[position];
    const zelk::FileEntry& before = entries[position - cycle->length];
    require(entry.index == before.index + slotsOn && entry.name == before.name &&
            entry.isDirectory == before.isDirectory && entry.contiguous == before.contiguous &&
            entry.blockCount == before.blockCount && entry.startBlock == before.startBlock &&
            entry.parentIndex == before.parentIndex && entry.size == before.size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zelk::LoadOutcome loaded = zelk::oracle::loadBytes(std::span(data, size));
  if (loaded.status != zelk::LoadStatus::Accepted) {
    require(!loaded.package);
    require(loaded.reason == zelk::kReasonFileTooSmall || loaded.reason == zelk::kReasonNotStfs);
    return 0;
  }
  const zelk::StfsPackage& package = *loaded.package;
  require(package.size() == size);
  followedBlocks = 0;
  if (!zelk::fuzz::tableWithinLimits(package)) return 0;
  const auto entries = zelk::readFileTable(package);
  if (!entries) return 0;

  checkCycle(*entries);
  const zelk::EntriesByIndex entriesByIndex = zelk::buildEntriesByIndex(*entries);
  const auto reachable = static_cast<std::size_t>(
      std::count_if(entries->begin(), entries->end(), [](const zelk::FileEntry& entry) {
        return entry.index < zelk::EntriesByIndex::kReachableSlots;
      }));
  require(entriesByIndex.size() == reachable);
  for (const zelk::FileEntry& entry : *entries) {
    require(!entry.name.empty() && entry.name.size() <= zelk::kNameLengthMask);
    checkEntryPath(entry, entriesByIndex);
  }
  checkPlan(package, *entries, entriesByIndex);
  return 0;
}
