// Verification of bytes in memory, with no disk access and no file written: the hash tree, the
// chains and the signature checked by one thread and by several, and what `zelk verify` says of
// it. Beyond not crashing: both checks find the same, whatever order the threads finish in; every
// file entry has its finding, in table order; a chain that holds names no block; no more blocks
// are hashed than the package allocates; a LIVE or PIRS signature is never judged; the text is
// one line a problem and one for the package once escaped for a terminal, and the JSON one object
// that parses strictly and names every file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "fuzz/input_limits.h"
#include "stfs/package_metadata.h"
#include "tests/support/reader_oracle.h"
#include "tests/support/strict_json.h"
#include "tool/zelk_verify.h"
#include "verify/package_verify.h"

namespace {

// Enough threads that blocks are shared out among them, few enough for the fuzzer's machine.
constexpr unsigned kSeveralWorkers = 4;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

bool sameChain(const zelk::ChainCheck& a, const zelk::ChainCheck& b) {
  return a.state == b.state && a.block == b.block;
}

bool sameReport(const zelk::VerifyReport& a, const zelk::VerifyReport& b) {
  const auto sameTables = [&] {
    for (std::size_t i = 0; i < a.badTables.size(); ++i) {
      const zelk::BadTable& x = a.badTables[i];
      const zelk::BadTable& y = b.badTables[i];
      if (x.level != y.level || x.firstBlock != y.firstBlock || x.lastBlock != y.lastBlock) {
        return false;
      }
    }
    return true;
  };
  const auto sameFiles = [&] {
    for (std::size_t i = 0; i < a.files.size(); ++i) {
      if (a.files[i].index != b.files[i].index || !sameChain(a.files[i].chain, b.files[i].chain)) {
        return false;
      }
    }
    return true;
  };
  const auto sameRanges = [&] {
    for (std::size_t i = 0; i < a.copyRuleDiffers.size(); ++i) {
      if (a.copyRuleDiffers[i].firstBlock != b.copyRuleDiffers[i].firstBlock ||
          a.copyRuleDiffers[i].lastBlock != b.copyRuleDiffers[i].lastBlock) {
        return false;
      }
    }
    return true;
  };
  return a.beyondTreeCover == b.beyondTreeCover && a.headerHashGood == b.headerHashGood &&
         a.topHashGood == b.topHashGood && a.signature == b.signature &&
         sameChain(a.fileTable, b.fileTable) && a.blocksChecked == b.blocksChecked &&
         a.unreferencedBad == b.unreferencedBad && a.badTables.size() == b.badTables.size() &&
         sameTables() && a.files.size() == b.files.size() && sameFiles() &&
         a.copyRuleDiffers.size() == b.copyRuleDiffers.size() && sameRanges();
}

// Every file entry has its finding, in table order; a chain that holds names no block.
void checkFindings(const zelk::VerifyReport& report, const zelk::EntryList& entries,
                   const zelk::StfsPackage& package) {
  const std::vector<std::uint8_t> header = zelk::readMetadataBytes(package);
  const std::optional<zelk::PackageMetadata> metadata = zelk::readPackageMetadata(header);
  require(metadata.has_value());
  if (report.beyondTreeCover) return;
  require(report.blocksChecked <= metadata->allocatedBlocks);
  if (metadata->kind != zelk::PackageKind::Con) {
    require(report.signature == zelk::SignatureState::NotCheckable);
  }
  require(report.fileTable.state != zelk::ChainState::Ok || report.fileTable.block == 0);
  std::size_t next = 0;
  for (const zelk::FileEntry& entry : entries) {
    if (entry.isDirectory) continue;
    require(next < report.files.size());
    const zelk::FileCheck& file = report.files[next++];
    require(file.index == static_cast<std::size_t>(entry.index));
    require(file.chain.state != zelk::ChainState::Ok || file.chain.block == 0);
  }
  require(next == report.files.size());
}

std::size_t expectedTextLines(const zelk::VerifyReport& report) {
  if (report.beyondTreeCover) return 2;
  return (report.headerHashGood ? 0 : 1) + (report.topHashGood ? 0 : 1) + report.badTables.size() +
         (report.signature == zelk::SignatureState::Bad ? 1 : 0) +
         (report.fileTable.state == zelk::ChainState::Ok ? 0 : 1) + report.damagedFiles() + 1;
}

void checkWords(const zelk::VerifyReport& report, const zelk::EntryList& entries,
                const zelk::StfsPackage& package) {
  const zelk::PackageAtHand at{"package \xFF", package, entries};
  for (const bool json : {false, true}) {
    std::ostringstream stream;
    zelk::OutputLines out(stream);
    zelk::VerifyCommandOptions options;
    options.json = json;
    options.outShown = zelk::TextShown::ControlBytesEscaped;
    require(zelk::appendVerifyLines(at, report, options, out) && out.flush());
    const std::string text = stream.str();
    if (!json) {
      require(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) ==
              expectedTextLines(report));
      continue;
    }
    const zelk::testing::JsonLinesParse parse = zelk::testing::parseStrictJsonLines(text);
    require(parse.parsed && parse.lines.size() == 1);
    const zelk::testing::JsonValue& line = parse.lines.front();
    require(!line.keys.empty() && line.keys.front() == "package");
    const zelk::testing::JsonValue* files = line.find("files");
    require(report.beyondTreeCover
                ? files == nullptr
                : files != nullptr && files->elements.size() == report.files.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zelk::LoadOutcome loaded = zelk::oracle::loadBytes(std::span(data, size));
  if (loaded.status != zelk::LoadStatus::Accepted) return 0;
  const zelk::StfsPackage& package = *loaded.package;
  if (!zelk::fuzz::tableWithinLimits(package)) return 0;
  const std::optional<zelk::EntryList> entries = zelk::readFileTable(package);
  if (!entries || !zelk::fuzz::entriesWithinLimits(*entries)) return 0;
  const zelk::VerifyReport alone = zelk::verifyPackage(package, *entries, zelk::VerifyOptions{1});
  const zelk::VerifyReport shared =
      zelk::verifyPackage(package, *entries, zelk::VerifyOptions{kSeveralWorkers});
  require(sameReport(alone, shared));
  checkFindings(alone, *entries, package);
  checkWords(alone, *entries, package);
  return 0;
}
