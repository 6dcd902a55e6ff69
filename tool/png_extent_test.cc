/*
 * Checks pngStream on images made by the test builder: with one thing changed at a time in a
 * zero-filled area, cut at every length short of the whole, and read back from a built package.
 * The helpers find a chunk by its type and overwrite its length field, so that a case can alter
 * one field and leave the rest of the image as it was.
 */
#include "tool/png_extent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/metadata_writer.h"
#include "builder/package_builder.h"
#include "stfs/package_metadata.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Overwrites four bytes that must already exist; 4000 is written as 00 00 0F A0.
void putBigEndian32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
}

// Where the chunk of `type` begins (its length field) in a builder-made image.
std::size_t chunkAt(const Bytes& png, const std::string& type) {
  const std::string text(png.begin(), png.end());
  // The length field is the four bytes before the type. The type must occur in the image, and its
  // first occurrence is the one taken.
  return text.find(type) - 4;
}

TEST(PngStream, StreamsAndWhatIsNotOne) {
  const Bytes png = bytesOf(builder::pngImage(20));
  const std::size_t iend = chunkAt(png, "IEND");
  const std::size_t text = chunkAt(png, "tEXt");
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    std::uint64_t recordedSize;  // of an area of 2048 bytes, zero after the image
    std::optional<std::size_t> streamLength;
  };
  const std::size_t length = png.size();
  // 0xFFFFFFF8 plus the 12 bytes of framing would wrap to 4 in 32 bits, and a walk that did so
  // would step on inside the chunk. With IEND's type changed, the walk goes on through the zeros
  // as empty chunks of 12 bytes until no more fit.
  const std::vector<Case> cases = {
      {"the recorded size is the stream's", {}, length, length},
      {"the recorded size runs past the stream", {}, 2048, length},
      {"IEND cut by the recorded size", {}, length - 1, std::nullopt},
      {"only the signature within it", {}, 8, std::nullopt},
      {"no image", {}, 0, std::nullopt},
      {"a recorded size larger than the area", {}, 2049, std::nullopt},
      {"the signature's first byte", [](Bytes& b) { b[0] = 0x88; }, 2048, std::nullopt},
      {"the signature's last byte", [](Bytes& b) { b[7] = 0x0D; }, 2048, std::nullopt},
      {"a line ending changed, as a text transfer does", [](Bytes& b) { b[4] = '\n'; }, 2048,
       std::nullopt},
      {"a chunk longer than what is left", [&](Bytes& b) { putBigEndian32(b, text, 4000); }, 2048,
       std::nullopt},
      {"a chunk length that PNG does not allow",
       [&](Bytes& b) { putBigEndian32(b, text, 0x80000000); }, 2048, std::nullopt},
      {"a chunk length near 2^32", [&](Bytes& b) { putBigEndian32(b, text, 0xFFFFFFF8); }, 2048,
       std::nullopt},
      {"IEND with data", [&](Bytes& b) { putBigEndian32(b, iend, 1); }, 2048, std::nullopt},
      {"IEND's type in lower case, and no other", [&](Bytes& b) { b[iend + 4] = 'i'; }, 2048,
       std::nullopt},
      {"'IEND' inside another chunk's data is data",
       [&](Bytes& b) {
         // Offset 16 is 8 bytes into the chunk's data, after its length and type. The eight bytes
         // look like an empty IEND chunk, which a plain search would stop at and a walk by lengths
         // steps over.
         const std::string fake = std::string(4, '\0') + "IEND";
         std::copy(fake.begin(), fake.end(), b.begin() + static_cast<std::ptrdiff_t>(text + 16));
       },
       2048, length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes its own copy, so no change reaches the next one.
    Bytes area = png;
    area.resize(2048, 0);
    // Cases that change nothing hold an empty function, and calling one would throw.
    if (c.change) c.change(area);
    const std::optional<ByteView> stream = pngStream(area, c.recordedSize);
    ASSERT_EQ(stream.has_value(), c.streamLength.has_value());
    if (stream) {
      // The result must be a view into the area itself, not a copy.
      EXPECT_EQ(stream->data(), area.data());
      EXPECT_EQ(stream->size(), *c.streamLength);
    }
  }
}

TEST(PngStream, NothingPastTheEndOfAShortArea) {
  const Bytes png = bytesOf(builder::pngImage());
  for (std::size_t cut = 0; cut < png.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Holds only the bytes kept, so a read past the cut leaves the vector instead of finding the
    // rest of the image.
    const Bytes area(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(pngStream(area, cut), std::nullopt);
    // Here the recorded size is larger than the area, which is refused before any byte is read.
    EXPECT_EQ(pngStream(area, png.size()), std::nullopt);
  }
}

// The thumbnail of a saved game, whose recorded size is larger than its PNG, from a package.
TEST(PngStream, TheThumbnailOfAPackage) {
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {builder::file("a", "a")};
  builder::Bytes package = builder::buildPackage(plan);
  builder::MetadataPlan metadataPlan;
  metadataPlan.metadataVersion = 0;
  metadataPlan.thumbnail = builder::pngImage(300);
  // The recorded size takes in the zeros after the image, so the equality at the end holds only if
  // they were cut off.
  metadataPlan.thumbnailSize = 2048;
  // Written into the finished package, so it has to follow buildPackage.
  builder::writeMetadata(package, metadataPlan);

  const std::optional<PackageMetadata> metadata = readPackageMetadata(package);
  ASSERT_TRUE(metadata && metadata->thumbnail.present());
  const ByteView area =
      ByteView(package).subspan(metadata->thumbnail.offset, metadata->thumbnail.area);
  const std::optional<ByteView> stream = pngStream(area, metadata->thumbnail.recordedSize);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(std::string(stream->begin(), stream->end()), metadataPlan.thumbnail);
}

}  // namespace
}  // namespace zelk
