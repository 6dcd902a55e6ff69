// The header's metadata written into a package that buildPackage laid out: names and
// descriptions by locale slot, versions, ids, block counts and the two images.
//
// The offsets are written out here from the format notes, apart from the reader's layout
// header, so that a test of the reader checks it rather than repeating it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"

namespace zelk::builder {

struct MetadataPlan {
  std::uint32_t contentType = 0x1;
  // 2 moves the image areas and adds locale slots 9-11; any other value lays out as 0 and 1 do.
  std::uint32_t metadataVersion = 2;
  std::uint64_t contentSize = 0;
  std::uint32_t mediaId = 0;
  std::uint32_t version = 0;
  std::uint32_t baseVersion = 0;
  std::array<std::uint8_t, 5> consoleId{};
  std::array<std::uint8_t, 8> profileId{};
  std::array<std::uint8_t, 20> deviceId{};
  // By default the counts that buildPackage wrote, which its hash tree was made for.
  std::optional<std::uint32_t> allocatedBlocks;
  std::optional<std::uint32_t> unallocatedBlocks;
  std::uint8_t transferFlags = 0;
  // By locale slot from slot 0, as many as given up to the version's slots. Each string goes in
  // as UTF-16 units, cut at its slot's end; one that fills its slot has no terminating zero.
  // Lone surrogates go in as they are.
  std::vector<std::u16string> displayNames;
  std::vector<std::u16string> descriptions;
  std::u16string publisher;
  std::u16string titleName;
  // The image bytes, cut at the area's end; the size fields default to their lengths.
  std::string thumbnail;
  std::string titleThumbnail;
  std::optional<std::uint32_t> thumbnailSize;
  std::optional<std::uint32_t> titleThumbnailSize;
};

// Writes `plan` into the header of `package`, grown to hold the metadata when it is shorter, and
// then the header hash again over it, and the signature when the package was signed
// (resealHeader). The title id stays the one the package's HeaderPlan gave.
void writeMetadata(Bytes& package, const MetadataPlan& plan);

// A valid PNG of one grey pixel: signature, IHDR, IDAT, then (when `textBytes` is not 0) a tEXt
// chunk of a keyword and `textBytes` bytes of text, then IEND; every chunk's CRC right.
std::string pngImage(std::size_t textBytes = 0);

}  // namespace zelk::builder
