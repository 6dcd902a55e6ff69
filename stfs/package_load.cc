// Loading: the size and magic tests and the header fields, read from the file where it lies or
// from a stream read whole into memory.
#include <array>
#include <optional>
#include <string_view>

#include "platform/input_file.h"
#include "stfs/stfs_package.h"

namespace zelk {
namespace {

// Why a first block, or as much of one as there is, is not a package's; nothing when it is one.
std::optional<std::string_view> refusalOf(ByteView firstBlock) {
  if (firstBlock.size() < kBlockSize) return kReasonFileTooSmall;
  if (!hasMagic(firstBlock)) return kReasonNotStfs;
  return std::nullopt;
}

LoadOutcome refused(std::string_view reason) { return {LoadStatus::Rejected, {}, reason}; }

}  // namespace

// A file cut short between its length being taken and its first block being read is as short as
// what came.
LoadOutcome StfsPackage::accept(std::unique_ptr<const PackageSource> source) {
  std::array<std::uint8_t, kBlockSize> block;
  const bool came = source->size() >= kBlockSize && source->read(0, block);
  const ByteView firstBlock = came ? ByteView(block) : ByteView();
  if (const auto refusal = refusalOf(firstBlock)) return refused(*refusal);
  return {LoadStatus::Accepted, StfsPackage(readPackageHeader(firstBlock), std::move(source)), {}};
}

LoadOutcome loadPackageFromMemory(platform::PageBuffer bytes) {
  return StfsPackage::accept(memorySource(std::move(bytes)));
}

namespace {

// A pipe or device is judged on its first block, as a file is, so that one that is no package is
// refused without being read on; one that is a package is read on to its end, but never past
// the furthest byte a block of it can occupy.
LoadOutcome loadStream(const platform::InputFile& stream) {
  platform::PageBuffer bytes;
  stream.readToEnd(bytes, kBlockSize);
  if (const auto refusal = refusalOf(bytes)) return refused(*refusal);
  stream.readToEnd(bytes, furthestBlockEnd(readPackageHeader(bytes)));
  return loadPackageFromMemory(std::move(bytes));
}

}  // namespace

LoadOutcome loadPackage(const std::filesystem::path& path) {
  std::optional<platform::InputFile> file = platform::InputFile::open(path);
  if (!file) return LoadOutcome{};
  return loadOpenedPackage(std::move(*file));
}

LoadOutcome loadOpenedPackage(platform::InputFile file) {
  const std::optional<std::uint64_t> size = file.regularSize();
  if (!size) return loadStream(file);
  return StfsPackage::accept(fileSource(std::move(file), *size));
}

}  // namespace zelk
