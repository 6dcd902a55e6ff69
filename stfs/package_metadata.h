// What the header says about a package beyond what extraction needs: its kind, its content type,
// its names and descriptions, its versions, the ids of where it was made, its block counts and
// its two images. The fields and their offsets are in stfs/layout.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stfs/byte_order.h"
#include "stfs/stfs_package.h"

namespace zelk {

enum class PackageKind { Con, Live, Pirs };

// "CON", "LIVE" or "PIRS": the magic without its padding.
std::string_view packageKindName(PackageKind kind);

// The documented name of a content type; nothing for a value that is not documented (0x8000,
// which real packages carry, among them).
std::optional<std::string_view> contentTypeName(std::uint32_t contentType);

// A version field as a.b.c.d: bits 31-28, 27-24, 23-8 and 7-0, so 0x20335A00 is 2.0.13146.0.
std::string versionText(std::uint32_t version);

// One of the two images. Only its first `recordedSize` bytes are the image; the rest of the area
// is not. A recorded size larger than the area is a bad field: there is then no image to take.
struct ImageField {
  std::uint64_t offset = 0;  // from the start of the file
  std::uint32_t area = 0;    // the bytes set aside for it in this metadata version
  std::uint32_t recordedSize = 0;

  bool sizeFitsArea() const { return recordedSize <= area; }
  // An image to take: a recorded size neither 0 (no image) nor a bad field.
  bool present() const { return recordedSize != 0 && sizeFitsArea(); }
};

struct PackageMetadata {
  PackageKind kind = PackageKind::Con;
  std::uint32_t contentType = 0;
  std::optional<std::string_view> contentTypeName;
  std::uint32_t metadataVersion = 0;  // as stored
  // How the fields were laid out: 0, 1 or 2. Any other stored version reads as 1.
  std::uint32_t metadataVersionReadAs = 0;
  std::uint32_t titleId = 0;
  std::string titleName;  // the strings in UTF-8
  // By locale slot: 9, or 12 in version 2. Slot 0 is the one to show as the package's own.
  std::vector<std::string> displayNames;
  std::vector<std::string> descriptions;
  std::string publisher;
  std::uint32_t version = 0;
  std::uint32_t baseVersion = 0;
  std::uint32_t mediaId = 0;
  std::array<std::uint8_t, 5> consoleId{};
  std::array<std::uint8_t, 8> profileId{};
  std::array<std::uint8_t, 20> deviceId{};
  std::uint64_t contentSize = 0;
  std::uint32_t allocatedBlocks = 0;
  std::uint32_t unallocatedBlocks = 0;
  std::uint8_t transferFlags = 0;
  ImageField thumbnail;
  ImageField titleThumbnail;
  // False when the bytes given end before the metadata does (a package may be one block long):
  // every field not wholly inside them then reads as zero or empty, and an image lying past
  // them cannot be taken from them.
  bool complete = true;

  bool metadataVersionKnown() const { return metadataVersion == metadataVersionReadAs; }
};

// The metadata of the header's bytes: the file from its start, kMetadataEnd bytes of it
// or the whole file when it is shorter. Nothing when they begin with no package's magic.
std::optional<PackageMetadata> readPackageMetadata(ByteView header);

// Those bytes of a package: kMetadataEnd of them, or the whole package when it is shorter. Only
// its first block when the rest did not come (the file was cut short since it was opened), and
// nothing when that did not either.
std::vector<std::uint8_t> readMetadataBytes(const StfsPackage& package);

// The levels of hash tables over a package's data blocks: one table covers 170 blocks, one above
// it 170 tables, and one above that the rest; `allocatedBlocks` decides, as the header gives it.
std::uint32_t hashLevels(std::uint32_t allocatedBlocks);

}  // namespace zelk
