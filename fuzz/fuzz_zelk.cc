// What `zelk` makes of bytes in memory, with no disk access and no file written: the header's
// metadata in both its forms, the images' PNG streams, and the listing of every entry in every
// form. Beyond not crashing: every JSON line parses strictly (no key twice, no NaN, no lone
// surrogate, nothing but well-formed UTF-8) with its keys in their order, the text forms hold one
// line a fact or an entry once escaped for a terminal, a PNG stream lies within its recorded size
// from its signature to IEND, and the listing agrees with the plan of an extraction up to the
// entry that ends it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "extract/entry_listing.h"
#include "extract/extraction_plan.h"
#include "fuzz/input_limits.h"
#include "stfs/package_metadata.h"
#include "tests/support/reader_oracle.h"
#include "tests/support/strict_json.h"
#include "tool/png_extent.h"
#include "tool/zelk_info.h"
#include "tool/zelk_list.h"

namespace {

using zelk::testing::JsonLinesParse;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each line parses, and each object's first key is "package".
void requireJsonLines(const std::string& text, std::size_t lines) {
  const JsonLinesParse parse = zelk::testing::parseStrictJsonLines(text);
  require(parse.parsed);
  require(parse.lines.size() == lines);
  for (const zelk::testing::JsonValue& line : parse.lines) {
    require(!line.keys.empty() && line.keys.front() == "package");
  }
}

void checkImage(const zelk::ImageField& image, const std::vector<std::uint8_t>& header) {
  if (image.offset >= header.size()) return;
  const zelk::ByteView area =
      zelk::ByteView(header)
          .subspan(image.offset)
          .first(std::min<std::uint64_t>(image.area, header.size() - image.offset));
  const auto stream = zelk::pngStream(area, image.recordedSize);
  if (!stream) return;
  require(stream->size() <= image.recordedSize && stream->size() >= 8 + 12);
  require(stream->data() == area.data() && (*stream)[1] == 'P');
  const std::size_t end = stream->size();
  require((*stream)[end - 8] == 'I' && (*stream)[end - 7] == 'E' && (*stream)[end - 6] == 'N');
}

void checkMetadata(const zelk::StfsPackage& package, std::size_t entries) {
  const std::vector<std::uint8_t> header = zelk::readMetadataBytes(package);
  const auto metadata = zelk::readPackageMetadata(header);
  require(metadata.has_value());
  const zelk::PackageFacts facts{"package \xFF", *metadata, entries,
                                 zelk::hashLevels(metadata->allocatedBlocks), 1};
  std::string text;
  zelk::appendInfoText(text, facts, zelk::TextShown::ControlBytesEscaped);
  require(lineCount(text) == 23);  // escaped, no string can break a line
  std::string json;
  zelk::appendInfoJson(json, facts);
  requireJsonLines(json, 1);
  checkImage(metadata->thumbnail, header);
  checkImage(metadata->titleThumbnail, header);
}

// Up to the entry that ends an extraction, the listing gives each entry the plan's verdict and
// path; the entry the plan stops at is the first the listing says is not extracted.
void checkAgainstThePlan(const zelk::EntryList& entries, const zelk::StfsPackage& package) {
  const zelk::EntriesByIndex byIndex = zelk::buildEntriesByIndex(entries);
  const zelk::ExtractionPlan plan = zelk::planExtraction(entries, byIndex, package, "out");
  zelk::EntryListing listing(entries, byIndex, package);
  for (std::size_t position = 0; !listing.done(); ++position) {
    const zelk::ListedEntry listed = listing.next();
    if (position < plan.entries.size()) {
      require(zelk::isExtracted(listed.verdict));
      // The names view the arrays held here.
      const zelk::PlaceNames listedNames = listing.namesOf(listed);
      const zelk::PlaceNames plannedNames = plan.namesOf(plan.entries[position].place);
      const auto names = listedNames.all();
      const auto planned = plannedNames.all();
      require(std::equal(names.begin(), names.end(), planned.begin(), planned.end()));
    } else if (position == plan.entries.size()) {
      require(!zelk::isExtracted(listed.verdict));
      require(plan.stop != zelk::PlanStop::None);
    }
  }
}

void checkListing(const zelk::EntryList& entries, const zelk::StfsPackage& package) {
  const zelk::PackageAtHand at{"package", package, entries};
  for (const bool json : {false, true}) {
    for (const bool longForm : {false, true}) {
      std::ostringstream stream;
      zelk::OutputLines out(stream);
      const zelk::ListOptions options{longForm, json, false, zelk::TextShown::ControlBytesEscaped,
                                      zelk::TextShown::AsStored};
      require(zelk::appendEntryLines(at, options, out) && out.flush());
      const std::string text = stream.str();
      if (json) {
        requireJsonLines(text, entries.size());
      } else {
        require(lineCount(text) == entries.size());
      }
    }
  }
  checkAgainstThePlan(entries, package);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zelk::LoadOutcome loaded = zelk::oracle::loadBytes(std::span(data, size));
  if (loaded.status != zelk::LoadStatus::Accepted) return 0;
  const zelk::StfsPackage& package = *loaded.package;
  if (!zelk::fuzz::tableWithinLimits(package)) return 0;
  const std::optional<zelk::EntryList> entries = zelk::readFileTable(package);
  checkMetadata(package, entries ? entries->size() : 0);
  if (!entries || !zelk::fuzz::entriesWithinLimits(*entries)) return 0;
  checkListing(*entries, package);
  return 0;
}
