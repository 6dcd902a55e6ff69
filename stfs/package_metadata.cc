/*
 * Turns the bytes at the start of a package into a PackageMetadata. readPackageMetadata matches
 * the magic and gives up without one, then settles which metadata version the layout follows, and
 * after that fills the fields, since locale slots and image areas depend on that version. Fields
 * are read through a FieldReader, so a cut-off header yields zeros and empty strings instead of a
 * failure. readMetadataBytes fetches the bytes to pass in.
 */
#include "stfs/package_metadata.h"

#include <algorithm>
#include <utility>

#include "stfs/hash_tree.h"
#include "stfs/header_text.h"
#include "stfs/layout.h"

namespace zelk {
namespace {

struct KindMagic {
  std::string_view magic;
  PackageKind kind;
};

constexpr std::array<KindMagic, 3> kKinds = {{
    {"CON ", PackageKind::Con},
    {"LIVE", PackageKind::Live},
    {"PIRS", PackageKind::Pirs},
}};

// A value and its name.
using ContentType = std::pair<std::uint32_t, std::string_view>;

// As documented. 0x5000 is documented under two names; the first is kept.
constexpr std::array<ContentType, 30> kContentTypes = {{
    {0x1, "Saved Game"},
    {0x2, "Marketplace Content"},
    {0x3, "Publisher"},
    {0x1000, "Xbox 360 Title"},
    {0x2000, "IPTV Pause Buffer"},
    {0x4000, "Installed Game"},
    {0x5000, "Xbox Original Game"},
    {0x9000, "Avatar Item"},
    {0x10000, "Profile"},
    {0x20000, "Gamer Picture"},
    {0x30000, "Theme"},
    {0x40000, "Cache File"},
    {0x50000, "Storage Download"},
    {0x60000, "Xbox Saved Game"},
    {0x70000, "Xbox Download"},
    {0x80000, "Game Demo"},
    {0x90000, "Video"},
    {0xA0000, "Game Title"},
    {0xB0000, "Installer"},
    {0xC0000, "Game Trailer"},
    {0xD0000, "Arcade Title"},
    {0xE0000, "Indie Framework Content"},
    {0xF0000, "License Store"},
    {0x100000, "Movie"},
    {0x200000, "TV"},
    {0x300000, "Music Video"},
    {0x400000, "Game Video"},
    {0x500000, "Podcast Video"},
    {0x600000, "Viral Video"},
    {0x2000000, "Community Game"},
}};

std::optional<PackageKind> kindOf(ByteView header) {
  for (const KindMagic& known : kKinds) {
    bool matches = true;
    for (std::size_t i = 0; i < known.magic.size() && matches; ++i) {
      // read8 gives nothing past the end, and nothing equals no byte, so a header shorter than
      // four bytes matches no kind.
      matches = read8(header, i) == static_cast<std::uint8_t>(known.magic[i]);
    }
    if (matches) return known.kind;
  }
  return std::nullopt;
}

// The header's bytes, each field read wholly or not at all: a field that is cut off reads as
// zero or empty.
class FieldReader {
 public:
  explicit FieldReader(ByteView header) : header_(header) {}

  std::uint8_t u8(std::uint64_t offset) const { return read8(header_, offset).value_or(0); }
  std::uint32_t u32(std::uint64_t offset) const { return read32be(header_, offset).value_or(0); }
  std::uint64_t u64(std::uint64_t offset) const {
    // Tested for all eight bytes at once: with the two halves read apart, 0x100000001 cut after
    // its fourth byte would come out as 0x100000000 rather than 0.
    if (!fitsInside(header_.size(), offset, 8)) return 0;
    return (std::uint64_t{u32(offset)} << 32) | u32(offset + 4);
  }

  template <std::size_t width>
  std::array<std::uint8_t, width> bytes(std::uint64_t offset) const {
    std::array<std::uint8_t, width> field{};
    // Without this test a field cut in its middle would come back with its first bytes filled and
    // the rest zero.
    if (!fitsInside(header_.size(), offset, width)) return field;
    for (std::size_t i = 0; i < width; ++i) field[i] = u8(offset + i);
    return field;
  }

  std::string text(std::uint64_t offset, std::uint64_t size) const {
    if (!fitsInside(header_.size(), offset, size)) return {};
    return readUtf16BeText(header_.subspan(offset, size));
  }

 private:
  ByteView header_;
};

// Slots 0-8 lie one after another; version 2 keeps 9-11 after an image.
std::vector<std::string> localeSlots(const FieldReader& reader, std::uint64_t first,
                                     std::uint64_t version2Rest, std::uint32_t version) {
  // The count follows from the version and not from the bytes at hand; a slot that is cut off
  // still gets its place, as an empty string.
  const std::size_t count = version == 2 ? kVersion2LocaleSlots : kFirstLocaleSlots;
  std::vector<std::string> slots;
  for (std::size_t slot = 0; slot < count; ++slot) {
    // In version 2, display name slot 9 starts where the shortened thumbnail area ends: 0x171A +
    // 0x3D00 = 0x541A. Slot 11 starts two slots of 0x100 bytes further on, at 0x561A.
    const std::uint64_t offset = slot < kFirstLocaleSlots
                                     ? first + slot * kLocaleSlotSize
                                     : version2Rest + (slot - kFirstLocaleSlots) * kLocaleSlotSize;
    slots.push_back(reader.text(offset, kLocaleSlotSize));
  }
  return slots;
}

ImageField imageField(const FieldReader& reader, std::uint64_t sizeOffset, std::uint64_t offset,
                      std::uint32_t version) {
  const std::uint32_t area = version == 2 ? kVersion2ImageAreaSize : kImageAreaSize;
  // The recorded size is passed on as stored, even when it exceeds the area; ImageField::present()
  // is what turns such an image away.
  return ImageField{offset, area, reader.u32(sizeOffset)};
}

void readIdentity(const FieldReader& reader, PackageMetadata& out) {
  out.contentType = reader.u32(kContentTypeOffset);
  out.contentTypeName = contentTypeName(out.contentType);
  out.contentSize = reader.u64(kContentSizeOffset);
  out.mediaId = reader.u32(kMediaIdOffset);
  out.version = reader.u32(kVersionOffset);
  out.baseVersion = reader.u32(kBaseVersionOffset);
  out.titleId = reader.u32(kTitleIdOffset);
  out.consoleId = reader.bytes<kConsoleIdSize>(kConsoleIdOffset);
  out.profileId = reader.bytes<kProfileIdSize>(kProfileIdOffset);
  out.allocatedBlocks = reader.u32(kAllocatedBlocksOffset);
  out.unallocatedBlocks = reader.u32(kUnallocatedBlocksOffset);
  out.deviceId = reader.bytes<kDeviceIdSize>(kDeviceIdOffset);
  out.transferFlags = reader.u8(kTransferFlagsOffset);
}

void readTextsAndImages(const FieldReader& reader, PackageMetadata& out) {
  // Must already be set by the caller: slots and image areas depend on it, publisher and title
  // name do not.
  const std::uint32_t version = out.metadataVersionReadAs;
  out.displayNames = localeSlots(reader, kDisplayNamesOffset, kVersion2DisplayNamesOffset, version);
  out.descriptions = localeSlots(reader, kDescriptionsOffset, kVersion2DescriptionsOffset, version);
  out.publisher = reader.text(kPublisherOffset, kPublisherSize);
  out.titleName = reader.text(kTitleNameOffset, kTitleNameSize);
  out.thumbnail = imageField(reader, kThumbnailSizeOffset, kThumbnailOffset, version);
  out.titleThumbnail =
      imageField(reader, kTitleThumbnailSizeOffset, kTitleThumbnailOffset, version);
}

}  // namespace

std::string_view packageKindName(PackageKind kind) {
  switch (kind) {
    case PackageKind::Con:
      return "CON";
    case PackageKind::Live:
      return "LIVE";
    case PackageKind::Pirs:
      return "PIRS";
  }
  return {};
}

std::optional<std::string_view> contentTypeName(std::uint32_t contentType) {
  const auto* const found =
      std::find_if(kContentTypes.begin(), kContentTypes.end(),
                   [&](const ContentType& known) { return known.first == contentType; });
  return found == kContentTypes.end() ? std::nullopt
                                      : std::optional<std::string_view>(found->second);
}

std::string versionText(std::uint32_t version) {
  // The first part needs no mask, as the shift leaves four bits. 0x12345678 splits into 1, 2,
  // 0x3456 and 0x78, which gives 1.2.13398.120.
  return std::to_string(version >> 28) + "." + std::to_string((version >> 24) & 0xFu) + "." +
         std::to_string((version >> 8) & 0xFFFFu) + "." + std::to_string(version & 0xFFu);
}

std::optional<PackageMetadata> readPackageMetadata(ByteView header) {
  const std::optional<PackageKind> kind = kindOf(header);
  if (!kind) return std::nullopt;
  PackageMetadata out;
  out.kind = *kind;
  FieldReader reader(header);
  out.metadataVersion = reader.u32(kMetadataVersionOffset);
  // A stored 7 is read as 1, while metadataVersion keeps the 7 so that metadataVersionKnown() can
  // tell. A version field cut off with the header reads as 0.
  out.metadataVersionReadAs = out.metadataVersion <= 2 ? out.metadataVersion : 1;
  readIdentity(reader, out);
  readTextsAndImages(reader, out);
  out.complete = header.size() >= kMetadataEnd;
  return out;
}

std::vector<std::uint8_t> readMetadataBytes(const StfsPackage& package) {
  // A package cut short since opening still reports its old size, so the full read fails and the
  // second pass asks for one block alone. Each pass has a buffer of its own size.
  for (const std::uint64_t wanted : {kMetadataEnd, std::uint64_t{kBlockSize}}) {
    std::vector<std::uint8_t> bytes(std::min(package.size(), wanted));
    if (package.source().read(0, bytes)) return bytes;
  }
  return {};
}

// topLevel numbers the levels from 0, so up to 170 blocks give level 0 and a count of 1.
std::uint32_t hashLevels(std::uint32_t allocatedBlocks) { return topLevel(allocatedBlocks) + 1; }

}  // namespace zelk
