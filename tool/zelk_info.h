// `zelk info`: what each package's header says about it, and with --thumbnails its two images
// written as files.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "extract/shown_text.h"
#include "stfs/package_metadata.h"

namespace zelk {

struct InfoOptions {
  bool json = false;
  bool recursive = false;
  std::optional<std::string> thumbnails;  // the folder the images go to
  TextShown outShown = TextShown::AsStored;
  TextShown errShown = TextShown::AsStored;
};

// What info tells of one package.
struct PackageFacts {
  std::string_view path;
  const PackageMetadata& metadata;
  std::size_t entries = 0;
  std::uint32_t hashLevels = 1;
  std::uint32_t tableCopies = 1;
};

// The `label: value` lines, each ended by a newline.
void appendInfoText(std::string& text, const PackageFacts& facts, TextShown shown);
// The one JSON line.
void appendInfoJson(std::string& text, const PackageFacts& facts);

// Every byte as two upper-case hex digits.
std::string upperHex(std::span<const std::uint8_t> bytes);
// "0x00030000"
std::string contentTypeHex(std::uint32_t contentType);

// The exit status: 0 when every package was read and every image asked for written, 1
// otherwise, or when standard output refused a line.
int runInfo(std::span<const std::string> operands, const InfoOptions& options, std::ostream& out,
            std::ostream& err);

}  // namespace zelk
