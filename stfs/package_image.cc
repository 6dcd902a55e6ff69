// Loading: the whole file into memory, then the size, magic and header fields.
#include <algorithm>
#include <array>

#include "platform/input_file.h"
#include "stfs/byte_order.h"
#include "stfs/stfs_package.h"

namespace zelk {
namespace {

constexpr std::array<std::string_view, 3> kMagics = {"CON ", "LIVE", "PIRS"};

constexpr std::uint64_t kHeaderSizeOffset = 0x340;
constexpr std::uint64_t kTitleIdOffset = 0x360;
constexpr std::uint64_t kBlockSeparationOffset = 0x37B;
constexpr std::uint64_t kFileTableBlockCountOffset = 0x37C;
constexpr std::uint64_t kFileTableBlockNumberOffset = 0x37E;

bool hasMagic(ByteView image) {
  return std::any_of(kMagics.begin(), kMagics.end(), [&](std::string_view magic) {
    return std::equal(magic.begin(), magic.end(), image.begin(),
                      [](char expected, std::uint8_t actual) {
                        return static_cast<std::uint8_t>(expected) == actual;
                      });
  });
}

// The image is at least one block long here, so every field lies inside it.
void readHeaderFields(StfsPackage& package) {
  const ByteView header(package.image.data(), kBlockSize);
  package.headerSize = read32be(header, kHeaderSizeOffset).value_or(0);
  package.titleId = read32be(header, kTitleIdOffset).value_or(0);
  package.blockSeparation = read8(header, kBlockSeparationOffset).value_or(0);
  package.fileTableBlockCount = read16le(header, kFileTableBlockCountOffset).value_or(0);
  package.fileTableBlockNumber = read24le(header, kFileTableBlockNumberOffset).value_or(0);
  package.tableShift = (~package.blockSeparation) & 1;
  package.firstBlockOffset = (std::uint64_t{package.headerSize} + 0xFFF) & ~std::uint64_t{0xFFF};
}

}  // namespace

LoadOutcome acceptImage(ImageBuffer image) {
  LoadOutcome outcome;
  outcome.status = LoadStatus::Rejected;
  if (image.size() < kBlockSize) {
    outcome.reason = kReasonFileTooSmall;
    return outcome;
  }
  if (!hasMagic(image)) {
    outcome.reason = kReasonNotStfs;
    return outcome;
  }
  outcome.package.image = std::move(image);
  readHeaderFields(outcome.package);
  outcome.status = LoadStatus::Accepted;
  return outcome;
}

LoadOutcome loadPackage(const std::filesystem::path& path) {
  std::optional<ImageBuffer> image = platform::readWholeFile(path);
  if (!image) return LoadOutcome{};
  return acceptImage(std::move(*image));
}

}  // namespace zelk
