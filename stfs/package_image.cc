// Loading: the whole file into memory, then the size, magic and header fields.
#include <algorithm>
#include <array>
#include <fstream>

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

std::size_t readInto(std::filebuf& file, std::uint8_t* data, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    const std::streamsize got = file.sgetn(reinterpret_cast<char*>(data + filled),
                                           static_cast<std::streamsize>(length - filled));
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// One pass to end of file: the reported size is read with large unbuffered reads straight into a
// buffer of that size; anything beyond it (a growing file, a pipe) is appended in chunks.
// A read error ends the reading like end of file.
ByteBuffer readWholeFile(std::filebuf& file) {
  const std::streamoff end = file.pubseekoff(0, std::ios::end, std::ios::in);
  file.pubseekpos(0, std::ios::in);
  ByteBuffer image(end > 0 ? static_cast<std::size_t>(end) : 0);
  const std::size_t filled = readInto(file, image.data(), image.size());
  if (filled < image.size()) {
    image.resize(filled);
    return image;
  }
  std::array<std::uint8_t, 64 * 1024> chunk;
  for (;;) {
    const std::size_t got = readInto(file, chunk.data(), chunk.size());
    if (got == 0) break;
    appendBytes(image, chunk.data(), got);
  }
  return image;
}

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

LoadOutcome acceptImage(ByteBuffer image) {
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
  std::filebuf file;
  file.pubsetbuf(nullptr, 0);  // unbuffered: large reads go straight into the image
  if (!file.open(path, std::ios::in | std::ios::binary)) return LoadOutcome{};
  return acceptImage(readWholeFile(file));
}

}  // namespace zelk
