// The last step of building a package: the hash tree over its blocks, its block counts and its
// header hash, computed from the bytes as they stand.
#include <algorithm>
#include <span>

#include "builder/package_builder.h"
#include "platform/sha1.h"

namespace zelk::builder {
namespace {

// Seals a laid-out package from the bottom up. Filler and padding first make the body complete,
// then each block's digest goes into its level-0 entry, each table's digest into the table above,
// and the top table's digest into the header. That order is required, since each digest covers
// bytes the step before wrote. The header hash comes last because its range takes in the top hash
// and both counts.
constexpr std::uint32_t kGroup = 170;
constexpr std::uint32_t kSuperGroup = kGroup * kGroup;
constexpr std::uint64_t kEntry = 24;
constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint64_t kTrailer = 4080;  // a level-1 or level-2 table's allocated count
constexpr std::uint8_t kFillerByte = 0xEF;

constexpr std::uint64_t kHeaderHashAt = 0x32C;
constexpr std::uint64_t kHeaderHashedFrom = 0x344;
constexpr std::uint64_t kHeaderSizeAt = 0x340;
constexpr std::uint64_t kTopHashAt = 0x381;
constexpr std::uint64_t kAllocatedAt = 0x395;
constexpr std::uint64_t kUnallocatedAt = 0x399;

void putBigEndian32(Bytes& image, std::uint64_t at, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A library that gives no digest leaves zeros, which no check of the package will take.
void putSha1(Bytes& image, std::uint64_t to, std::uint64_t from, std::uint64_t length) {
  // Both places are offsets into the same image, so the target must already exist: the copy
  // overwrites bytes and never grows the image.
  const auto digest = platform::sha1(std::span<const std::uint8_t>(image).subspan(from, length));
  std::copy_n(digest.value_or(platform::Sha1Digest{}).begin(), platform::kSha1Size,
              image.begin() + static_cast<std::ptrdiff_t>(to));
}

// The sum is taken in 64 bits so that a count near the 32-bit limit cannot wrap. 171 by 170 gives
// 2, and 0 gives 0.
std::uint32_t divideRoundingUp(std::uint32_t count, std::uint32_t by) {
  return static_cast<std::uint32_t>((std::uint64_t{count} + by - 1) / by);
}

}  // namespace

// Counts a block as soon as its first byte lies in the image, so gaps and a cut-off last block are
// included.
std::uint32_t PackageBuilder::blocksReached() const {
  std::uint32_t blocks = 0;
  while (blocks <= kEndOfChain && dataBlockOffset(blocks) < image_.size()) ++blocks;
  return blocks;
}

// Each names its own number first, so that a block read from the wrong place shows.
void PackageBuilder::putFillerBlock(std::uint32_t dataBlock) {
  Bytes filler(kBlock, kFillerByte);
  putBigEndian32(filler, 0, dataBlock);
  putBlock(dataBlock, filler);
}

void PackageBuilder::hashDataBlocks(std::uint32_t allocated) {
  for (std::uint32_t block = 0; block < allocated; ++block) {
    const std::uint64_t entry = hashEntryOffset(block);
    putSha1(image_, entry, dataBlockOffset(block), kBlock);
    // Only byte 20 is set; the next-block number in bytes 21 to 23 stays, and the level above
    // hashes it too.
    image_[entry + 20] = kInUse;
  }
}

std::uint64_t PackageBuilder::hashUpperLevels(std::uint32_t allocated) {
  const unsigned top = allocated <= kGroup ? 0 : allocated <= kSuperGroup ? 1 : 2;
  // At least one level-0 table stands even for zero blocks.
  std::uint32_t children = std::max<std::uint32_t>(1, divideRoundingUp(allocated, kGroup));
  for (unsigned level = 1; level <= top; ++level) {
    const std::uint32_t tables = divideRoundingUp(children, kGroup);
    for (std::uint32_t table = 0; table < tables; ++table) {
      const std::uint64_t at = tableOffset(level, table, copyInUse());
      ensureSize(at + kBlock);
      // With 29,071 blocks there are 172 level-0 tables under two level-1 tables; child 171 falls
      // in table 1, entry 1.
      const std::uint32_t first = table * kGroup;
      for (std::uint32_t child = first; child < std::min(children, first + kGroup); ++child) {
        putSha1(image_, at + kEntry * (child - first), tableOffset(level - 1, child, copyInUse()),
                kBlock);
      }
      // Every upper table carries the whole package's count, not its own share.
      putBigEndian32(image_, at + kTrailer, allocated);
    }
    children = tables;
  }
  const std::uint64_t topTable = tableOffset(top, 0, copyInUse());
  ensureSize(topTable + kBlock);
  return topTable;
}

void PackageBuilder::finish(std::optional<std::uint32_t> allocatedBlocks) {
  if (holeEnd_ != 0) return;
  const std::uint32_t held = std::max(blocksUsed_, blocksReached());
  const std::uint32_t allocated = allocatedBlocks.value_or(held);
  for (std::uint32_t block = held; block < allocated; ++block) putFillerBlock(block);
  // With 16 blocks held and 10 allocated, the body stays 16 blocks long but only 10 are hashed.
  const std::uint32_t body = std::max(held, allocated);
  if (body > 0) ensureSize(dataBlockOffset(body - 1) + kBlock);
  hashDataBlocks(allocated);
  const std::uint64_t topTable = hashUpperLevels(allocated);
  putSha1(image_, kTopHashAt, topTable, kBlock);
  putBigEndian32(image_, kAllocatedAt, allocated);
  putBigEndian32(image_, kUnallocatedAt, 0);
  writeHeaderHash(image_);
}

void writeHeaderHash(Bytes& package) {
  if (package.size() < kHeaderSizeAt + 4) return;
  std::uint64_t headerSize = 0;
  for (unsigned i = 0; i < 4; ++i) headerSize = headerSize << 8 | package[kHeaderSizeAt + i];
  const std::uint64_t firstBlock = (headerSize + kBlock - 1) / kBlock * kBlock;
  // A header size of 0 rounds to 0, and the length below would wrap.
  if (firstBlock <= kHeaderHashedFrom || package.size() < firstBlock) return;
  putSha1(package, kHeaderHashAt, kHeaderHashedFrom, firstBlock - kHeaderHashedFrom);
}

}  // namespace zelk::builder
