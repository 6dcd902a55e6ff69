// Loading: the size and magic tests and the header fields, read from the file where it lies or
// from a stream read whole into memory.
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

bool hasMagic(ByteView header) {
  return std::any_of(kMagics.begin(), kMagics.end(), [&](std::string_view magic) {
    return std::equal(magic.begin(), magic.end(), header.begin(),
                      [](char expected, std::uint8_t actual) {
                        return static_cast<std::uint8_t>(expected) == actual;
                      });
  });
}

void readHeaderFields(StfsPackage& package, ByteView header) {
  package.headerSize = read32be(header, kHeaderSizeOffset).value_or(0);
  package.titleId = read32be(header, kTitleIdOffset).value_or(0);
  package.blockSeparation = read8(header, kBlockSeparationOffset).value_or(0);
  package.fileTableBlockCount = read16le(header, kFileTableBlockCountOffset).value_or(0);
  package.fileTableBlockNumber = read24le(header, kFileTableBlockNumberOffset).value_or(0);
  package.tableShift = (~package.blockSeparation) & 1;
  package.firstBlockOffset = (std::uint64_t{package.headerSize} + 0xFFF) & ~std::uint64_t{0xFFF};
}

// The size and magic tests on the first block, then the header fields from it. A file cut short
// between its length being taken and its first block being read is as short as what came.
LoadOutcome accept(std::unique_ptr<const PackageSource> source) {
  LoadOutcome outcome;
  outcome.status = LoadStatus::Rejected;
  std::array<std::uint8_t, kBlockSize> header;
  if (source->size() < kBlockSize || !source->read(0, header)) {
    outcome.reason = kReasonFileTooSmall;
    return outcome;
  }
  if (!hasMagic(header)) {
    outcome.reason = kReasonNotStfs;
    return outcome;
  }
  readHeaderFields(outcome.package, header);
  outcome.package.attach(std::move(source));
  outcome.status = LoadStatus::Accepted;
  return outcome;
}

}  // namespace

LoadOutcome acceptImage(ImageBuffer image) { return accept(memorySource(std::move(image))); }

namespace {

// A pipe or device is judged on its first block, as a file is, so that one that is no package is
// refused without being read on; one that is a package is read on to its end, but never past
// the furthest byte a block of it can occupy.
LoadOutcome loadStream(const platform::InputFile& stream) {
  ImageBuffer bytes;
  stream.readToEnd(bytes, kBlockSize);
  LoadOutcome judged = acceptImage(ImageBuffer(bytes.begin(), bytes.end()));
  if (judged.status != LoadStatus::Accepted) return judged;
  stream.readToEnd(bytes, judged.package.furthestBlockEnd());
  return acceptImage(std::move(bytes));
}

}  // namespace

LoadOutcome loadPackage(const std::filesystem::path& path) {
  std::optional<platform::InputFile> file = platform::InputFile::open(path);
  if (!file) return LoadOutcome{};
  const std::optional<std::uint64_t> size = file->regularSize();
  if (!size) return loadStream(*file);
  return accept(fileSource(std::move(*file), *size));
}

}  // namespace zelk
