/*
 * Builds a package image in memory from a plan: a header, then data blocks in groups of 170 with
 * hash tables between them. layOutPackage places the file chains first and the file table after
 * them, because the table records where each file landed; buildPackage then finishes the image and
 * signs it if asked. PackageBuilder turns block numbers into offsets and grows the image as blocks
 * arrive. For a sparse package the hole is set before anything is placed, so the image holds only
 * the header and what follows the hole, and writeSparse puts the two parts at their real offsets.
 */
#include "builder/package_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>

#include "builder/con_signature.h"

namespace zelk::builder {
namespace {

// A level-0 table has one 24-byte entry for each block of its group: 170 * 24 = 4080 bytes, which
// fits a 4096-byte block. A super group is 170 * 170 blocks.
constexpr std::uint32_t kGroup = 170;
constexpr std::uint32_t kSuperGroup = 28900;
constexpr std::uint8_t kBlockFiller = 0xEE;
constexpr std::uint8_t kHashFiller = 0x11;
// Written as the next block in the table copy that is not in use, so a chain followed through that
// copy goes astray at once.
constexpr std::uint32_t kDecoyNextBlock = 0xFFFFFE;

void put8(Bytes& image, std::uint64_t at, std::uint32_t value) {
  image[at] = static_cast<std::uint8_t>(value);
}
void putBigEndian(Bytes& image, std::uint64_t at, std::uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) put8(image, at + i, value >> (8 * (width - 1 - i)));
}
void putLittleEndian(Bytes& image, std::uint64_t at, std::uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) put8(image, at + i, value >> (8 * i));
}

// A visiting order of `count` blocks that jumps around: i * stride mod count, stride coprime.
std::vector<std::uint32_t> scatteredOrder(std::uint32_t count) {
  // For 8 blocks the stride is 5 and the order 0, 5, 2, 7, 4, 1, 6, 3. For 10 it starts at 6,
  // which shares a factor with 10, and moves to 7. A coprime stride visits each block exactly
  // once.
  std::uint32_t stride = std::max<std::uint32_t>(1, count * 5 / 8);
  while (count > 1 && std::gcd(stride, count) != 1) ++stride;
  std::vector<std::uint32_t> order(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The product needs 64 bits: with 100000 blocks the stride is 62501, and the last product is
    // about 6.2 billion.
    order[i] = static_cast<std::uint32_t>((static_cast<std::uint64_t>(i) * stride) % count);
  }
  return order;
}

// Both layouts fill the same range, `first` to `first` + `count` - 1, and both begin at `first`,
// since a scattered order starts with 0.
std::vector<std::uint32_t> chainBlocks(std::uint32_t first, std::uint32_t count,
                                       ChainLayout layout) {
  std::vector<std::uint32_t> blocks(count);
  std::iota(blocks.begin(), blocks.end(), first);
  if (layout == ChainLayout::Scattered) {
    const auto order = scatteredOrder(count);
    for (std::uint32_t i = 0; i < count; ++i) blocks[i] = first + order[i];
  }
  return blocks;
}

// Rounds up: 0 bytes need 0 blocks, 4096 need 1 and 4097 need 2.
std::uint32_t blocksFor(std::size_t length) {
  return static_cast<std::uint32_t>((length + kBlock - 1) / kBlock);
}

// Puts `contents` into the chain's blocks in chain order and links them, the last naming the end.
void placeChain(PackageBuilder& builder, const std::vector<std::uint32_t>& blocks,
                std::span<const std::uint8_t> contents) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Clamping `from` gives blocks past the end of the contents an empty span rather than an
    // offset out of range. 10000 bytes go in as 4096, 4096 and 1808.
    const std::size_t from = std::min(contents.size(), i * kBlock);
    const std::size_t length = std::min<std::size_t>(kBlock, contents.size() - from);
    builder.putBlock(blocks[i], contents.subspan(from, length));
    builder.setNextBlock(blocks[i], i + 1 < blocks.size() ? blocks[i + 1] : kEndOfChain);
  }
}

// A view, not a copy: the string must outlive the span.
std::span<const std::uint8_t> asBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Where an entry ended up. Directories and empty files own no blocks, so their start block and
// count stay 0.
struct PlacedEntry {
  std::int32_t slot = 0;
  std::uint32_t startBlock = 0;
  std::uint32_t blockCount = 0;
};

// Fills one 64-byte record of the file table. The optional fields of the plan replace the computed
// values, so a record can be made to disagree with the blocks really placed. The caller's table is
// zero-filled, which pads names shorter than 40 bytes.
void writeSlot(Bytes& table, const EntryPlan& entry, const PlacedEntry& placed) {
  const std::uint64_t at = std::uint64_t{static_cast<std::uint32_t>(placed.slot)} * 64;
  const std::size_t nameField = std::min<std::size_t>(entry.name.size(), 40);
  std::copy_n(entry.name.begin(), nameField, table.begin() + static_cast<std::ptrdiff_t>(at));
  const bool contiguous = entry.isDirectory || entry.layout == ChainLayout::Contiguous;
  // The low six bits hold the name's length, 0x40 marks a contiguous chain and 0x80 a directory. A
  // contiguous "save.dat" gives 0x48, and the directory "saves" gives 0xC5.
  const std::uint32_t flags = entry.flags.value_or(static_cast<std::uint8_t>(
      (entry.name.size() & 0x3F) | (contiguous ? 0x40 : 0) | (entry.isDirectory ? 0x80 : 0)));
  put8(table, at + 0x28, flags);
  putLittleEndian(table, at + 0x29, entry.blockCount.value_or(placed.blockCount), 3);
  putLittleEndian(table, at + 0x2C, entry.blockCount.value_or(placed.blockCount), 3);
  putLittleEndian(table, at + 0x2F, entry.startBlock.value_or(placed.startBlock), 3);
  // A parent of -1 becomes 0xFFFF.
  const auto parent = static_cast<std::uint16_t>(entry.parentIndex);
  putBigEndian(table, at + 0x32, entry.rawParent.value_or(parent), 2);
  const auto size = static_cast<std::uint32_t>(entry.isDirectory ? 0 : entry.contents.size());
  putBigEndian(table, at + 0x34, entry.size.value_or(size), 4);
  putBigEndian(table, at + 0x38, entry.updated, 4);
  putBigEndian(table, at + 0x3C, entry.accessed, 4);
}

}  // namespace

// Packs the date into the high 16 bits and the time into the low 16, with years counted from 1980
// and seconds halved, so odd seconds are lost. 2025-08-30 14:02:36 gives date 0x5B1E and time
// 0x7052, together 0x5B1E7052.
std::uint32_t packedTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                         unsigned minute, unsigned second) {
  const unsigned date = ((year - 1980) & 0x7Fu) << 9 | (month & 0xFu) << 5 | (day & 0x1Fu);
  const unsigned clock = (hour & 0x1Fu) << 11 | (minute & 0x3Fu) << 5 | ((second / 2) & 0x1Fu);
  return static_cast<std::uint32_t>(date) << 16 | clock;
}

PackageBuilder::PackageBuilder(const HeaderPlan& header) : header_(header) { writeHeader(); }

// The header size rounded up to a whole block: 0xAD0E gives 0xB000.
std::uint64_t PackageBuilder::firstBlockOffset() const {
  return (std::uint64_t{header_.headerSize} + kBlock - 1) / kBlock * kBlock;
}

// Walks the block area from its start: before each group of 170 data blocks, the higher-level
// tables that precede it (after data block 169; twice as many after 28899; after every further
// 28900 * k - 1), then its level-0 table. Each table takes one block, or two with two copies.
std::uint64_t PackageBuilder::levelZeroTableBlock(std::uint32_t group) const {
  // Starts already found are kept in tableStarts_, indexed by group, and the walk resumes from the
  // last one. With one copy, group 0's table is block 0, its data fills 1-170, a level-1 table
  // takes 171, and group 1's table is block 172. With two copies group 1 starts at 174.
  const std::uint64_t tableBlocks = twoTableCopies() ? 2 : 1;
  while (tableStarts_.size() <= group) {
    const auto g = static_cast<std::uint32_t>(tableStarts_.size());
    std::uint64_t backing = g == 0 ? 0 : tableStarts_.back() + tableBlocks + kGroup;
    const std::uint64_t firstData = std::uint64_t{g} * kGroup;
    if (firstData == kGroup) backing += tableBlocks;
    if (firstData == kSuperGroup) backing += 2 * tableBlocks;
    if (firstData > kSuperGroup && firstData % kSuperGroup == 0) backing += tableBlocks;
    tableStarts_.push_back(backing);
  }
  return tableStarts_[group];
}

std::uint64_t PackageBuilder::dataBlockOffset(std::uint32_t dataBlock) const {
  const std::uint64_t tableBlocks = twoTableCopies() ? 2 : 1;
  // With one table copy, data block 170 is the first of group 1: 172 + 1 + 0 = block 173 of the
  // area.
  const std::uint64_t backing =
      levelZeroTableBlock(dataBlock / kGroup) + tableBlocks + dataBlock % kGroup;
  return firstBlockOffset() + backing * kBlock;
}

std::uint64_t PackageBuilder::hashEntryOffset(std::uint32_t dataBlock) const {
  // Bit 1 of blockSeparation picks the second copy, and counts only when the package has two.
  const bool secondCopy = twoTableCopies() && (header_.blockSeparation & 2) != 0;
  const std::uint64_t table = levelZeroTableBlock(dataBlock / kGroup) + (secondCopy ? 1 : 0);
  return firstBlockOffset() + table * kBlock + 24 * std::uint64_t{dataBlock % kGroup};
}

unsigned PackageBuilder::copyInUse() const {
  return twoTableCopies() && (header_.blockSeparation & 2) != 0 ? 1 : 0;
}

// Higher-level tables take the blocks that the walk above leaves before a group's level-0 table:
// level 1's first table the last before group 1, each further one the last before group 170 * G,
// and the level-2 table the one before that, before group 170.
std::uint64_t PackageBuilder::tableBlock(unsigned level, std::uint32_t index) const {
  // With one copy, group 170's level-0 table is block 29073, so the second level-1 table is 29072
  // and the level-2 table 29071, right after group 169's last data block.
  const std::uint64_t tableBlocks = twoTableCopies() ? 2 : 1;
  if (level == 0) return levelZeroTableBlock(index);
  if (level == 1) return levelZeroTableBlock(index == 0 ? 1 : index * kGroup) - tableBlocks;
  return levelZeroTableBlock(kGroup) - 2 * tableBlocks;
}

std::uint64_t PackageBuilder::tableOffset(unsigned level, std::uint32_t index,
                                          unsigned copy) const {
  const std::uint64_t second = twoTableCopies() && copy != 0 ? 1 : 0;
  return firstBlockOffset() + (tableBlock(level, index) + second) * kBlock;
}

std::uint64_t PackageBuilder::unusedHashEntryOffset(std::uint32_t dataBlock) const {
  // With a single copy there is no unused entry and this returns the live one, so setNextBlock
  // checks twoTableCopies before it writes the decoy.
  if (!twoTableCopies()) return hashEntryOffset(dataBlock);
  const bool secondCopy = (header_.blockSeparation & 2) != 0;
  const std::uint64_t table = levelZeroTableBlock(dataBlock / kGroup) + (secondCopy ? 0 : 1);
  return firstBlockOffset() + table * kBlock + 24 * std::uint64_t{dataBlock % kGroup};
}

// Grows and never shrinks; new bytes are zero. Growing may move the image, so iterators into it
// must be taken afterwards.
void PackageBuilder::ensureSize(std::uint64_t size) {
  if (image_.size() < size) image_.resize(size);
}

void PackageBuilder::writeHeader() {
  // At least one block, so that the fixed fields up to 0x380 fit however small the header size is.
  ensureSize(std::max<std::uint64_t>(firstBlockOffset(), kBlock));
  std::copy(header_.magic.begin(), header_.magic.end(), image_.begin());
  putBigEndian(image_, 0x340, header_.headerSize, 4);
  putBigEndian(image_, 0x360, header_.titleId, 4);
  put8(image_, 0x37B, header_.blockSeparation);
  setFileTable(header_.fileTableBlockNumber, header_.fileTableBlockCount);
}

// Runs once from the constructor with the plan's values and again at the end of layOutPackage,
// whose values replace them. Unlike the header size and title id, these two fields are
// little-endian.
void PackageBuilder::setFileTable(std::uint32_t blockNumber, std::uint16_t blockCount) {
  header_.fileTableBlockNumber = blockNumber;
  header_.fileTableBlockCount = blockCount;
  putLittleEndian(image_, 0x37C, blockCount, 2);
  putLittleEndian(image_, 0x37E, blockNumber, 3);
}

std::uint64_t PackageBuilder::headerEnd() const {
  return std::max<std::uint64_t>(firstBlockOffset(), kBlock);
}

// Maps a package offset to its place in the image. Without a hole they are equal. With the header
// ending at 0xB000 and the hole at 0x100000, offset 0x101000 is kept at 0xC000.
std::uint64_t PackageBuilder::place(std::uint64_t offset) const {
  return holeEnd_ == 0 || offset < holeEnd_ ? offset : offset - holeEnd_ + headerEnd();
}

// Must come before any block is placed, since bytes already in the image are not moved. The end is
// rounded down to a block boundary and is never inside the header.
void PackageBuilder::leaveHoleUntil(std::uint64_t offset) {
  holeEnd_ = std::max(offset / kBlock * kBlock, headerEnd());
}

// Needs leaveHoleUntil first, which sets the position that the second part is written to.
bool PackageBuilder::writeSparse(const std::string& path, std::uint64_t length) const {
  const auto header = static_cast<std::ptrdiff_t>(headerEnd());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image_.data()), header);
  out.seekp(static_cast<std::streamoff>(holeEnd_));  // the file system leaves the gap unwritten
  out.write(reinterpret_cast<const char*>(image_.data()) + header,
            static_cast<std::streamsize>(image_.size()) - header);
  out.close();
  const std::uint64_t written = holeEnd_ + image_.size() - headerEnd();
  std::error_code error;
  // Runs after the stream is closed, so all its bytes are in the file. It only lengthens: a
  // `length` below what was written changes nothing.
  if (length > written) std::filesystem::resize_file(path, length, error);
  return !out.fail() && !error;
}

// Takes at most one block of `contents` and fills the rest with 0xEE. blocksUsed_ becomes one more
// than the highest block touched so far.
void PackageBuilder::putBlock(std::uint32_t dataBlock, std::span<const std::uint8_t> contents) {
  blocksUsed_ = std::max(blocksUsed_, dataBlock + 1);
  const std::uint64_t at = place(dataBlockOffset(dataBlock));
  ensureSize(at + kBlock);
  const auto start = image_.begin() + static_cast<std::ptrdiff_t>(at);
  const std::size_t length = std::min<std::size_t>(contents.size(), kBlock);
  std::copy_n(contents.begin(), length, start);
  std::fill(start + static_cast<std::ptrdiff_t>(length), start + kBlock, kBlockFiller);
}

// Writes a whole 24-byte entry: 20 filler bytes in the hash's place, a status byte, and the next
// block in 3 big-endian bytes. A later call for the same block replaces the link, which
// layOutPackage uses to make a looping table.
void PackageBuilder::setNextBlock(std::uint32_t dataBlock, std::uint32_t next) {
  blocksUsed_ = std::max(blocksUsed_, dataBlock + 1);
  const auto writeEntry = [&](std::uint64_t offset, std::uint32_t value) {
    const std::uint64_t at = place(offset);
    ensureSize(at + 24);
    std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(at), 20, kHashFiller);
    put8(image_, at + 20, 0x80);
    putBigEndian(image_, at + 21, value, 3);
  };
  if (twoTableCopies()) writeEntry(unusedHashEntryOffset(dataBlock), kDecoyNextBlock);
  writeEntry(hashEntryOffset(dataBlock), next);
}

PackagePlan conPackage() { return PackagePlan{}; }

PackagePlan livePackage() {
  PackagePlan plan;
  plan.header.magic = "LIVE";
  plan.header.headerSize = 0xAD0E;
  plan.header.blockSeparation = 1;
  return plan;
}

PackagePlan pirsPackage() {
  PackagePlan plan = livePackage();
  plan.header.magic = "PIRS";
  return plan;
}

EntryPlan directory(std::string name, std::int16_t parent) {
  EntryPlan entry;
  entry.name = std::move(name);
  entry.isDirectory = true;
  entry.parentIndex = parent;
  return entry;
}

EntryPlan file(std::string name, std::string contents, std::int16_t parent, ChainLayout layout) {
  EntryPlan entry;
  entry.name = std::move(name);
  entry.contents = std::move(contents);
  entry.parentIndex = parent;
  entry.layout = layout;
  return entry;
}

// The same length and seed give the same bytes. The i >> 12 term shifts the pattern in each
// 4096-byte stretch; with i * 131 alone, blocks 16 apart would be identical, because its low 16
// bits repeat every 65536 bytes.
std::string patternBytes(std::size_t length, std::uint32_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t mixed =
        i * 131 + (i >> 12) * 7919 + static_cast<std::uint64_t>(seed) * 104729;
    bytes[i] = static_cast<char>(mixed ^ (mixed >> 8));
  }
  return bytes;
}

void layOutPackage(PackageBuilder& builder, const PackagePlan& plan) {
  std::vector<PlacedEntry> placed(plan.entries.size());
  std::int32_t nextSlot = 0;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    // An explicit slot also moves the count on: after an entry at slot 5, the next one without a
    // slot gets 6.
    placed[i].slot = plan.entries[i].slot.value_or(nextSlot);
    nextSlot = placed[i].slot + 1;
  }
  std::int32_t slotCount = 0;
  for (const PlacedEntry& entry : placed) slotCount = std::max(slotCount, entry.slot + 1);
  // The table covers the highest slot, gaps included: 65 slots take 4160 bytes, so 2 blocks. A
  // plan without entries still gets one block.
  const std::uint32_t tableBlocks =
      plan.tableBlocks.value_or(std::max<std::uint32_t>(1, blocksFor(std::size_t(slotCount) * 64)));

  // Files start right after the blocks set aside for the table, though the table itself is written
  // later.
  std::uint32_t nextFree = plan.tableFirstBlock + tableBlocks;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const EntryPlan& entry = plan.entries[i];
    if (entry.isDirectory || entry.contents.empty()) continue;
    placed[i].blockCount = blocksFor(entry.contents.size());
    placed[i].startBlock = entry.firstDataBlock.value_or(nextFree);
    // Taking the maximum means that a file pinned to a low block does not pull later files back
    // over blocks already used.
    nextFree = std::max(nextFree, placed[i].startBlock + placed[i].blockCount);
    const auto blocks = chainBlocks(placed[i].startBlock, placed[i].blockCount, entry.layout);
    placed[i].startBlock = blocks.front();
    placeChain(builder, blocks, asBytes(entry.contents));
  }

  Bytes table(std::size_t{tableBlocks} * kBlock, 0);
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    // When the plan asks for a table too short for its slots, entries beyond its end are left out.
    if (placed[i].slot < static_cast<std::int32_t>(table.size() / 64)) {
      writeSlot(table, plan.entries[i], placed[i]);
    }
  }
  const auto tableChain = chainBlocks(plan.tableFirstBlock, tableBlocks, plan.tableLayout);
  placeChain(builder, tableChain, table);
  // The value is a position in the chain, not a block number. The last table block's end mark is
  // replaced by a link back to that position.
  if (plan.tableLoopsTo && *plan.tableLoopsTo < tableChain.size()) {
    builder.setNextBlock(tableChain.back(), tableChain[*plan.tableLoopsTo]);
  }
  builder.setFileTable(plan.fileTableBlockNumber.value_or(tableChain.empty() ? 0 : tableChain[0]),
                       plan.fileTableBlockCount.value_or(static_cast<std::uint16_t>(tableBlocks)));
}

Bytes buildPackage(const PackagePlan& plan) {
  PackageBuilder builder(plan.header);
  layOutPackage(builder, plan);
  builder.finish(plan.allocatedBlocks);
  Bytes package = builder.take();
  // Signing comes last because the signature covers header bytes as they stand at that moment.
  if (plan.sign) signAsConsole(package);
  return package;
}

bool writeSparsePackage(const PackagePlan& plan, std::uint64_t holeEnd, std::uint64_t length,
                        const std::string& path) {
  PackageBuilder builder(plan.header);
  // Set before the layout, because each block's place in the image is worked out as it is written.
  // finish is not called on this path, so the hash entries keep their filler bytes.
  builder.leaveHoleUntil(holeEnd);
  layOutPackage(builder, plan);
  return builder.writeSparse(path, length);
}

bool writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so the check after it also catches errors in the last buffered
  // bytes.
  out.close();
  return !out.fail();
}

}  // namespace zelk::builder
