/*
 * Recognises a package by its first bytes and decodes its header fields, deriving from them the
 * hash-table shift and where the first block begins.
 */
#include "stfs/package_header.h"

#include <algorithm>

#include "stfs/layout.h"

namespace zelk {

bool hasMagic(ByteView bytes) {
  return std::ranges::any_of(kMagics, [&](std::string_view magic) {
    // The length test must come first: std::equal is bounded by the magic alone and would read
    // past a shorter buffer.
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char expected, std::uint8_t actual) {
                        return static_cast<std::uint8_t>(expected) == actual;
                      });
  });
}

PackageHeader readPackageHeader(ByteView bytes) {
  PackageHeader header;
  header.headerSize = read32be(bytes, kHeaderSizeOffset).value_or(0);
  header.titleId = read32be(bytes, kTitleIdOffset).value_or(0);
  header.blockSeparation = read8(bytes, kBlockSeparationOffset).value_or(0);
  header.fileTableBlockCount = read16le(bytes, kFileTableBlockCountOffset).value_or(0);
  header.fileTableBlockNumber = read24le(bytes, kFileTableBlockNumberOffset).value_or(0);
  // A clear bit means two copies, so a separation byte that could not be read, taken as 0, gives
  // 1.
  header.tableShift = (header.blockSeparation & kOneTableCopyBit) != 0 ? 0 : 1;
  constexpr std::uint64_t kWithinBlock = kBlockSize - 1;
  // The mask needs a power-of-two block size: with 0x1000, 0x971A becomes 0xA000, and 0xA000
  // stays.
  header.firstBlockOffset = (std::uint64_t{header.headerSize} + kWithinBlock) & ~kWithinBlock;
  return header;
}

}  // namespace zelk
