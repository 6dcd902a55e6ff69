// Lays out real packages from a short description, for tests, fuzz seeds, the sample package and
// the benchmarks.
//
// The block layout is derived here by walking the block area group by group (each level-0 table
// before its 170 data blocks, the higher-level tables in their places), independently of the
// reader's closed formulas, so that a test built here checks the reader rather than repeating it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::builder {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kBlock = 4096;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFF;

struct HeaderPlan {
  std::string magic = "CON ";
  std::uint32_t headerSize = 0x971A;  // CON packages; LIVE and PIRS use 0xAD0E
  std::uint32_t titleId = 0x4D5307E6;
  // CON profiles: 2 (two copies of each hash table, the second in use). LIVE/PIRS: 1 (one copy).
  std::uint8_t blockSeparation = 2;
  std::uint16_t fileTableBlockCount = 0;
  std::uint32_t fileTableBlockNumber = 0;
};

// Low level: a package image grown block by block.
class PackageBuilder {
 public:
  explicit PackageBuilder(const HeaderPlan& header);

  bool twoTableCopies() const { return (header_.blockSeparation & 1) == 0; }
  std::uint64_t firstBlockOffset() const;
  std::uint64_t dataBlockOffset(std::uint32_t dataBlock) const;
  // The level-0 hash entry that the reader must use, and the one it must not (same offset when
  // the package keeps one copy).
  std::uint64_t hashEntryOffset(std::uint32_t dataBlock) const;
  std::uint64_t unusedHashEntryOffset(std::uint32_t dataBlock) const;
  // The copy of every hash table that is in use: 1 when the package keeps two and the header
  // picks the second, else 0.
  unsigned copyInUse() const;
  // Where copy `copy` (0 or 1; with one copy both name it) of a hash table starts: at level 0
  // the table over data blocks 170 * index on, at level 1 the one over data blocks 28900 * index
  // on, at level 2 (index 0) the one over the whole package. For tests that damage a table.
  std::uint64_t tableOffset(unsigned level, std::uint32_t index, unsigned copy) const;

  // Writes one data block; short contents are padded with a filler that no test expects to see.
  void putBlock(std::uint32_t dataBlock, std::span<const std::uint8_t> contents);
  // Writes the next-block field in the copy in use; the other copy gets a decoy value.
  void setNextBlock(std::uint32_t dataBlock, std::uint32_t next);
  void setFileTable(std::uint32_t blockNumber, std::uint16_t blockCount);

  // Writes what a package's author writes last, over the blocks as they now are: in the copy in
  // use of each level-0 table, status 0x80 and the SHA-1 of every data block below the allocated
  // count; the level-1 tables (and the level-2 one past 28900 blocks) over the tables beneath, in
  // their copy in use, each with the allocated count in its trailer; the top hash, both block
  // counts, and last the header hash. The copy not in use keeps its decoys and nothing else.
  // The allocated count is by default the data blocks the package holds (the highest one written
  // or linked, or whose bytes the image reaches, plus one); a larger one pads the body with
  // filler blocks up to it, and the file then ends at the last data block either way. Nothing is
  // done for a package with a hole: its hole keeps no bytes, so no tree over them can be right.
  void finish(std::optional<std::uint32_t> allocatedBlocks = std::nullopt);

  Bytes& bytes() { return image_; }
  Bytes take() { return std::move(image_); }

  // For a package of many GiB that holds little: nothing is kept from the end of the header up
  // to `offset` (rounded down to a block), where no block may then be written, and writeSparse
  // leaves that stretch a hole in the file. Before any block is written.
  void leaveHoleUntil(std::uint64_t offset);
  // Writes the package with its hole, `length` bytes long at least. False if it cannot.
  bool writeSparse(const std::string& path, std::uint64_t length) const;

 private:
  std::uint64_t headerEnd() const;
  // Where the byte at `offset` of the package is kept in image_.
  std::uint64_t place(std::uint64_t offset) const;
  std::uint64_t levelZeroTableBlock(std::uint32_t group) const;
  std::uint64_t tableBlock(unsigned level, std::uint32_t index) const;
  // The data blocks whose first byte the image reaches.
  std::uint32_t blocksReached() const;
  void putFillerBlock(std::uint32_t dataBlock);
  void hashDataBlocks(std::uint32_t allocated);
  // Writes the tables above level 0 and gives the offset of the top table's copy in use.
  std::uint64_t hashUpperLevels(std::uint32_t allocated);
  void ensureSize(std::uint64_t size);
  void writeHeader();

  HeaderPlan header_;
  Bytes image_;
  std::uint64_t holeEnd_ = 0;     // image_ holds the header, then the package from here on
  std::uint32_t blocksUsed_ = 0;  // the highest data block written or linked, plus one
  mutable std::vector<std::uint64_t> tableStarts_;  // level-0 table of each group, walked once
};

enum class ChainLayout {
  Contiguous,  // consecutive data blocks, contiguous flag set
  Linked,      // consecutive data blocks, followed through the next-block fields
  Scattered,   // blocks placed out of order, followed through the next-block fields
};

struct EntryPlan {
  std::string name;
  bool isDirectory = false;
  std::int16_t parentIndex = -1;
  std::string contents;  // files only
  ChainLayout layout = ChainLayout::Contiguous;
  std::optional<std::int32_t> slot;             // default: the slot after the previous entry's
  std::optional<std::uint32_t> firstDataBlock;  // default: the next free data block
  // Overrides of what the layout gives, for damaged or unusual slots.
  std::optional<std::uint32_t> startBlock;
  std::optional<std::uint32_t> blockCount;
  std::optional<std::uint32_t> size;
  std::optional<std::uint8_t> flags;       // the raw flags byte: name length and both flag bits
  std::optional<std::uint16_t> rawParent;  // the parent field's two bytes, big-endian
  // The two timestamps, packed as the slot stores them (0x38 and 0x3C): date in the high 16 bits
  // (year - 1980 in bits 15-9, month, day), time in the low 16 (hour, minute, seconds / 2).
  std::uint32_t updated = 0;
  std::uint32_t accessed = 0;
};

// The packed form of a date and time, for EntryPlan's stamps; any field may be out of range.
std::uint32_t packedTime(unsigned year, unsigned month, unsigned day, unsigned hour = 0,
                         unsigned minute = 0, unsigned second = 0);

struct PackagePlan {
  HeaderPlan header;
  std::vector<EntryPlan> entries;
  ChainLayout tableLayout = ChainLayout::Linked;
  std::optional<std::uint32_t> tableBlocks;  // default: enough for the slots, at least one
  std::uint32_t tableFirstBlock = 0;
  // A table whose chain loops: its last block names this one of its blocks (0 the first) as the
  // next, so that a table named longer than its blocks lists them over and over.
  std::optional<std::uint32_t> tableLoopsTo;
  // Overrides of the header's file-table fields, for damaged packages.
  std::optional<std::uint16_t> fileTableBlockCount;
  std::optional<std::uint32_t> fileTableBlockNumber;
  // The allocated count the header gives (PackageBuilder::finish). Above the blocks the entries
  // use, filler blocks pad the body up to it: two or three levels of tables at little cost. Below
  // them, the blocks past it stay in the file, counted by no table.
  std::optional<std::uint32_t> allocatedBlocks;
  // Signs the package as a console signs a CON package (builder/con_signature.h), with a key made
  // once a process, after finishing.
  bool sign = false;
};

PackagePlan conPackage();
PackagePlan livePackage();
PackagePlan pirsPackage();

EntryPlan directory(std::string name, std::int16_t parent = -1);
EntryPlan file(std::string name, std::string contents, std::int16_t parent = -1,
               ChainLayout layout = ChainLayout::Contiguous);

// Distinct bytes for each offset and seed, so that a block out of place shows.
std::string patternBytes(std::size_t length, std::uint32_t seed);

// The package of `plan`, finished (PackageBuilder::finish) and, when the plan says so, signed.
Bytes buildPackage(const PackagePlan& plan);
// Lays out the entries and the table of `plan` without finishing, for a package to be changed
// before it is finished, or left unfinished.
void layOutPackage(PackageBuilder& builder, const PackagePlan& plan);

// Writes the header hash: SHA-1 of the bytes from 0x344 up to the first block, at 0x32C. Nothing
// when the package ends before its first block.
void writeHeaderHash(Bytes& package);

// The package of `plan`, whose blocks all lie at `holeEnd` or beyond, written with a hole from
// its header up to there, `length` bytes long at least: a package of many GiB that costs little
// disk and memory to make. Its hash tree and header hash are not written (its hole holds none of
// the bytes they cover), nor its signature. False if it cannot be written.
bool writeSparsePackage(const PackagePlan& plan, std::uint64_t holeEnd, std::uint64_t length,
                        const std::string& path);

// Writes `bytes` to `path`; false if the file cannot be written whole.
bool writeFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace zelk::builder
