/*
 * Stores a MetadataPlan at fixed header offsets and builds small PNG images to go with it.
 * writeMetadata first grows the image, then writes the plain fields, the locale slots and the two
 * images, and reseals the header last because the header hash depends on those bytes. Text and
 * image fields are cleared before they are filled, so a shorter value leaves no tail of a longer
 * one.
 */
#include "builder/metadata_writer.h"

#include <algorithm>

#include "builder/con_signature.h"

namespace zelk::builder {
namespace {

// Both layouts end here: 0x571A + 0x4000 for the second image area, and 0x941A + 3 * 0x100 for
// description slots 9-11.
constexpr std::size_t kMetadataEnd = 0x971A;
constexpr std::size_t kSlot = 0x100;

void putBigEndian(Bytes& image, std::size_t at, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    image[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

// Clears the field, then writes as many units as it holds.
void putText(Bytes& image, std::size_t at, std::size_t fieldBytes, const std::u16string& text) {
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), fieldBytes, 0);
  const std::size_t units = std::min(text.size(), fieldBytes / 2);
  for (std::size_t i = 0; i < units; ++i) putBigEndian(image, at + 2 * i, text[i], 2);
}

void putBytes(Bytes& image, std::size_t at, std::size_t fieldBytes, const std::string& bytes) {
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), fieldBytes, 0);
  const std::size_t length = std::min(bytes.size(), fieldBytes);
  std::copy_n(bytes.begin(), length, image.begin() + static_cast<std::ptrdiff_t>(at));
}

// Slots 0-8 at `first`, and in version 2 slots 9-11 at `rest`.
void putSlots(Bytes& image, const std::vector<std::u16string>& texts, std::size_t first,
              std::size_t rest, bool version2) {
  // Texts beyond the last slot are dropped, and slots without a text keep what the image held. In
  // version 2, slot 10 lands at `rest` + 0x100.
  const std::size_t slots = std::min<std::size_t>(texts.size(), version2 ? 12 : 9);
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::size_t at = slot < 9 ? first + slot * kSlot : rest + (slot - 9) * kSlot;
    putText(image, at, kSlot, texts[slot]);
  }
}

void putFields(Bytes& image, const MetadataPlan& plan) {
  putBigEndian(image, 0x344, plan.contentType, 4);
  putBigEndian(image, 0x348, plan.metadataVersion, 4);
  putBigEndian(image, 0x34C, plan.contentSize, 8);
  putBigEndian(image, 0x354, plan.mediaId, 4);
  putBigEndian(image, 0x358, plan.version, 4);
  putBigEndian(image, 0x35C, plan.baseVersion, 4);
  std::copy(plan.consoleId.begin(), plan.consoleId.end(), image.begin() + 0x36C);
  std::copy(plan.profileId.begin(), plan.profileId.end(), image.begin() + 0x371);
  if (plan.allocatedBlocks) putBigEndian(image, 0x395, *plan.allocatedBlocks, 4);
  if (plan.unallocatedBlocks) putBigEndian(image, 0x399, *plan.unallocatedBlocks, 4);
  std::copy(plan.deviceId.begin(), plan.deviceId.end(), image.begin() + 0x3FD);
  putText(image, 0x1611, 0x80, plan.publisher);
  putText(image, 0x1691, 0x80, plan.titleName);
  image[0x1711] = plan.transferFlags;
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char byte : bytes) {
    // The cast keeps a char of 0x80 or more from being sign-extended into the upper 24 bits.
    crc ^= static_cast<std::uint8_t>(byte);
    // The mask 0 - (crc & 1) is all ones or zero, so the reflected polynomial is applied only when
    // the bit shifted out is 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string bigEndian32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

// The length counts the data alone, while the CRC covers type and data. An empty IEND thus has
// length 0 and a CRC over its four letters.
std::string chunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  return bigEndian32(static_cast<std::uint32_t>(data.size())) + typed + bigEndian32(crc32(typed));
}

}  // namespace

void writeMetadata(Bytes& package, const MetadataPlan& plan) {
  // The writers below index the image without growing it, so it must reach the metadata's end
  // first.
  if (package.size() < kMetadataEnd) package.resize(kMetadataEnd);
  const bool version2 = plan.metadataVersion == 2;
  // Version 2 shortens each image area by 0x300 bytes to make room for three more slots: 0x171A +
  // 0x3D00 = 0x541A, where display name slot 9 starts.
  const std::size_t area = version2 ? 0x3D00 : 0x4000;
  putFields(package, plan);
  putSlots(package, plan.displayNames, 0x411, 0x541A, version2);
  putSlots(package, plan.descriptions, 0xD11, 0x941A, version2);
  putBigEndian(package, 0x1712,
               plan.thumbnailSize.value_or(static_cast<std::uint32_t>(plan.thumbnail.size())), 4);
  putBigEndian(
      package, 0x1716,
      plan.titleThumbnailSize.value_or(static_cast<std::uint32_t>(plan.titleThumbnail.size())), 4);
  putBytes(package, 0x171A, area, plan.thumbnail);
  putBytes(package, 0x571A, area, plan.titleThumbnail);
  resealHeader(package);
}

// Literals with zero bytes are built with explicit lengths, since a plain C string would end at
// the first zero. The Adler-32 of the two zero bytes has sums 1 and 2, stored as 00 02 00 01.
std::string pngImage(std::size_t textBytes) {
  const std::string signature = "\x89PNG\r\n\x1A\n";
  // 1 x 1, 8-bit grey, no interlace.
  const std::string header =
      bigEndian32(1) + bigEndian32(1) + std::string("\x08\x00\x00\x00\x00", 5);
  // zlib: one stored block holding the row's filter byte and its pixel, then their Adler-32.
  const std::string pixels("\x78\x01\x01\x02\x00\xFD\xFF\x00\x00\x00\x02\x00\x01", 13);
  std::string png = signature + chunk("IHDR", header) + chunk("IDAT", pixels);
  if (textBytes > 0)
    png += chunk("tEXt", std::string("Comment\0", 8) + std::string(textBytes, 'x'));
  return png + chunk("IEND", "");
}

}  // namespace zelk::builder
