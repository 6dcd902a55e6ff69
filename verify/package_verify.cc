#include "verify/package_verify.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sha1.h"
#include "stfs/hash_tree.h"
#include "verify/block_hashing.h"
#include "verify/chain_judge.h"
#include "verify/console_signature.h"
#include "verify/trusted_tree.h"

namespace zelk {
namespace {

// Blocks lie in the order of their numbers, so those wholly inside the package are a prefix.
std::uint32_t blocksHeld(const StfsPackage& package, std::uint32_t allocatedBlocks) {
  std::uint32_t low = 0;
  std::uint32_t high = allocatedBlocks;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (package.holdsBlock(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// Level-0 tables that failed, and those whose trusted copy is not the one extraction reads; then
// every bad table in the order of the blocks it covers.
void addTableFindings(const std::vector<GroupOutcome>& groups, const PackageHeader& header,
                      std::uint32_t allocatedBlocks, VerifyReport& report) {
  for (std::uint32_t group = 0; group < groups.size(); ++group) {
    const GroupOutcome& outcome = groups[group];
    report.blocksChecked += outcome.blocksChecked;
    const BlockRange range = blocksCovered(0, group, allocatedBlocks);
    if (outcome.table.trust == TableTrust::Bad) {
      report.badTables.push_back({0, range.firstBlock, range.lastBlock});
    }
    if (outcome.table.trust == TableTrust::Trusted && outcome.table.copy != copyInUse(header)) {
      report.copyRuleDiffers.push_back(range);
    }
  }
  std::stable_sort(
      report.badTables.begin(), report.badTables.end(),
      [](const BadTable& a, const BadTable& b) { return a.firstBlock < b.firstBlock; });
}

}  // namespace

// The hashed bytes run from 0x344 to the first block: a header that ends before them, or that
// lies past the package's end, cannot match.
bool headerHashMatches(const StfsPackage& package, const HashTreeFields& fields) {
  const std::uint64_t end = package.header().firstBlockOffset;
  if (end <= kHeaderHashedFrom || end - kHeaderHashedFrom > kLargestHashedHeader) return false;
  const auto length = static_cast<std::size_t>(end - kHeaderHashedFrom);
  const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(length);
  const std::span<std::uint8_t> hashed(bytes.get(), length);
  if (!package.source().read(kHeaderHashedFrom, hashed)) return false;
  const std::optional<platform::Sha1Digest> digest = platform::sha1(hashed);
  return digest && std::equal(digest->begin(), digest->end(), fields.headerHash.begin());
}

VerifyReport verifyPackage(const StfsPackage& package, const EntryList& entries,
                           const VerifyOptions& options) {
  VerifyReport report;
  std::array<std::uint8_t, kBlockSize> firstBlock{};
  // A package cut short since it was loaded reads as zeros, which no hash matches.
  if (!package.source().read(0, firstBlock)) firstBlock.fill(0);
  const HashTreeFields fields = readHashTreeFields(firstBlock);
  if (fields.allocatedBlocks > kLargestVerifiableCount) {
    report.beyondTreeCover = true;
    return report;
  }
  report.headerHashGood = headerHashMatches(package, fields);
  report.signature = checkConsoleSignature(firstBlock);
  const std::uint32_t allocated = fields.allocatedBlocks;
  HashedBlocks hashed;
  {
    const TrustedTree tree(package, fields);
    report.topHashGood = tree.topHashGood();
    report.badTables = tree.badUpperTables();
    hashed = hashBlocks(package, tree, allocated, blocksHeld(package, allocated), options.workers);
  }
  addTableFindings(hashed.groups, package.header(), allocated, report);
  ChainsJudged judged = judgeChains(std::move(hashed.words), allocated, package.header(), entries);
  report.fileTable = judged.fileTable;
  report.files = std::move(judged.files);
  report.unreferencedBad = judged.unreferencedBad;
  return report;
}

}  // namespace zelk
