// Writes the sample package and the benchmark packages:
//   make_packages sample <file>
//   make_packages big-file <file> <bytes>          one file, contiguous chain
//   make_packages scattered-file <file> <bytes>    one file, linked through the hash entries
//   make_packages many-files <file> <count> <bytes each> <folders>
//   make_packages unicode-tree <file>              nested folders and files with non-ASCII names
//   make_packages far-end <file> <bytes>           a package of that length, all holes but its
//                                                  header and, at its far end, its file table
//                                                  and 7 files of 4 MB in all
//   make_packages work-bomb <file> <name>          small on disk, huge in work (work_bombs.h):
//                                                  looping-files, looping-table,
//                                                  self-naming-table, deep-folders,
//                                                  case-folded-table or case-folded-pairs
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "builder/metadata_writer.h"
#include "builder/package_builder.h"
#include "builder/work_bombs.h"

namespace {

using namespace zelk::builder;

PackagePlan samplePackage() {
  PackagePlan plan = conPackage();
  plan.entries = {
      file("readme.txt", "This package was made by make_packages as a sample.\n"),
      directory("saves"),                            // slot 1
      directory("screenshots", 1),                   // slot 2
      file("slot1.sav", patternBytes(10000, 1), 1),  // larger than a block
      file("empty.dat", "", 1),                      // empty file
      file("title.txt", "A nested file, two folders down.\n", 2),
      file("shot1.bin", patternBytes(5000, 2), 2, ChainLayout::Scattered),
  };
  // As a console stamps what it writes; the last as a packaging tool's default does.
  for (EntryPlan& entry : plan.entries) {
    entry.updated = packedTime(2025, 8, 30, 14, 2, 36);
    entry.accessed = entry.updated;
  }
  plan.entries.back().updated = packedTime(2002, 11, 15, 0, 1, 0);
  plan.entries.back().accessed = plan.entries.back().updated;
  plan.sign = true;  // as the console that wrote it would
  return plan;
}

// What the sample's header says of it, for `zelk info`.
MetadataPlan sampleMetadata() {
  MetadataPlan metadata;
  metadata.contentType = 0x1;  // a saved game
  metadata.metadataVersion = 2;
  metadata.version = 1;
  metadata.consoleId = {0x09, 0x12, 0xBA, 0x26, 0xE3};
  metadata.profileId = {0xE0, 0x00, 0x02, 0xFF, 0x78, 0xDB, 0xDE, 0x7B};
  metadata.transferFlags = 0x40;
  metadata.displayNames = {u"Sample save"};
  metadata.descriptions = {u"Made by make_packages"};
  metadata.titleName = u"Sample Title";
  metadata.publisher = u"Sample Publisher";
  metadata.thumbnail = pngImage();
  metadata.titleThumbnail = pngImage(16);
  return metadata;
}

// Names from several scripts at every depth, one decomposed, one beyond the BMP, a folder whose
// entry comes after its contents, and a folder named by a single full stop.
PackagePlan unicodeTreePackage() {
  PackagePlan plan = livePackage();
  plan.entries = {
      directory("\xC3\x84rger"),                             // 0: Ärger
      directory("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 0),  // 1: 日本語
      file("\xF0\x9F\x98\x80.txt", "smile\n", 1),            // 😀.txt
      file("e\xCC\x81t\xC3\xA9.bin", patternBytes(9000, 3), 0, ChainLayout::Scattered),
      directory("\xCE\xB1\xCE\xB2\xCE\xB3", 7),                          // 4: αβγ, parent later
      file("\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5", "", 4),   // данные, empty
      file("\xC3\x9F \xC3\xB8 \xC3\xA6.txt", patternBytes(4097, 4), 4),  // ß ø æ.txt
      directory("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"),                     // 7: שלום
      directory("."),                                                    // 8: the output folder
      file("top \xE2\x82\xAC.dat", patternBytes(100, 5), 8),             // top €.dat
  };
  return plan;
}

PackagePlan oneFilePackage(std::size_t bytes, ChainLayout layout) {
  PackagePlan plan = livePackage();
  plan.entries = {file("data.bin", patternBytes(bytes, 7), -1, layout)};
  return plan;
}

// "folder007", "file000042.bin": the buffer holds the longest number a size_t can be.
std::string numberedName(const char* format, std::size_t number) {
  std::array<char, 48> name{};
  const int length = std::snprintf(name.data(), name.size(), format, number);
  return {name.data(), static_cast<std::size_t>(std::clamp(length, 0, int{name.size()} - 1))};
}

PackagePlan manyFilesPackage(std::size_t count, std::size_t bytesEach, std::size_t folders) {
  PackagePlan plan = conPackage();
  plan.sign = true;
  for (std::size_t f = 0; f < folders; ++f) {
    plan.entries.push_back(directory(numberedName("folder%03zu", f)));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t parent =
        folders == 0 ? std::int16_t{-1} : static_cast<std::int16_t>(i * folders / count);
    plan.entries.push_back(file(numberedName("file%06zu.bin", i),
                                patternBytes(bytesEach, static_cast<std::uint32_t>(i)), parent));
  }
  return plan;
}

constexpr std::size_t kFarEndFiles = 7;
constexpr std::size_t kFarEndFileBytes = 4'000'000 / kFarEndFiles;

// The first data block of the last group whose blocks, the table's and the files', all end
// within `length` bytes.
std::uint32_t farEndFirstBlock(const PackagePlan& plan, std::uint64_t length) {
  const PackageBuilder layout(plan.header);
  const std::uint32_t blocksNeeded =
      1 + static_cast<std::uint32_t>(kFarEndFiles * ((kFarEndFileBytes + kBlock - 1) / kBlock));
  std::uint32_t first = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      length / kBlock / 171 * 170, (std::uint32_t{1} << 24) - blocksNeeded - 170));
  first -= first % 170;
  while (first >= 170 && layout.dataBlockOffset(first + blocksNeeded) + kBlock > length) {
    first -= 170;
  }
  return first;
}

bool writeFarEndPackage(const std::string& path, std::uint64_t length) {
  PackagePlan plan = livePackage();
  const std::uint32_t first = farEndFirstBlock(plan, length);
  plan.tableFirstBlock = first;
  for (std::size_t i = 0; i < kFarEndFiles; ++i) {
    plan.entries.push_back(file(numberedName("far%zu.bin", i),
                                patternBytes(kFarEndFileBytes, static_cast<std::uint32_t>(i))));
  }
  // The group's level-0 table comes just before its first data block.
  const std::uint64_t holeEnd = PackageBuilder(plan.header).hashEntryOffset(first);
  return writeSparsePackage(plan, holeEnd, length, path);
}

std::size_t number(const char* text) { return std::strtoull(text, nullptr, 10); }

int writePackage(const char* path, const Bytes& bytes) {
  if (writeFile(path, bytes)) return 0;
  (void)std::fprintf(stderr, "make_packages: can't write %s\n", path);
  return 1;
}

int usage() {
  (void)std::fputs(
      "usage: make_packages sample <file>\n"
      "       make_packages big-file|scattered-file <file> <bytes>\n"
      "       make_packages many-files <file> <count> <bytes each> <folders>\n"
      "       make_packages unicode-tree <file>\n"
      "       make_packages far-end <file> <bytes>\n"

      "       make_packages work-bomb <file> "
      "looping-files|looping-table|self-naming-table|deep-folders|\n"
      "                                    case-folded-table|case-folded-pairs\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view command = argv[1];
  if (command == "work-bomb" && argc == 4) {
    const std::optional<WorkBomb> bomb = workBombNamed(argv[3]);
    if (!bomb) return usage();
    return writePackage(argv[2], buildWorkBomb(*bomb));
  }
  PackagePlan plan;
  if (command == "sample" && argc == 3) {
    Bytes sample = buildPackage(samplePackage());
    writeMetadata(sample, sampleMetadata());
    return writePackage(argv[2], sample);
  }
  if (command == "unicode-tree" && argc == 3) {
    plan = unicodeTreePackage();
  } else if (command == "big-file" && argc == 4) {
    plan = oneFilePackage(number(argv[3]), ChainLayout::Contiguous);
  } else if (command == "scattered-file" && argc == 4) {
    plan = oneFilePackage(number(argv[3]), ChainLayout::Scattered);
  } else if (command == "far-end" && argc == 4) {
    if (writeFarEndPackage(argv[2], number(argv[3]))) return 0;
    (void)std::fprintf(stderr, "make_packages: can't write %s\n", argv[2]);
    return 1;
  } else if (command == "many-files" && argc == 6) {
    plan = manyFilesPackage(number(argv[3]), number(argv[4]), number(argv[5]));
  } else {
    return usage();
  }
  return writePackage(argv[2], buildPackage(plan));
}
