// Writes the fuzz seed corpus into a folder: one package of every layout the package builder
// makes, well-formed and damaged, so that the fuzzers start from real structure.
//   make_seeds <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/metadata_writer.h"
#include "builder/package_builder.h"

namespace {

using namespace zelk::builder;

// main joins the name to the output folder to make the file's path, so names must differ across
// all the add functions: two seeds of one name would go to one file.
struct Seed {
  std::string name;
  Bytes bytes;
};

// The first block right after one header block, so that most seeds stay a few blocks long.
PackagePlan compact(PackagePlan plan) {
  plan.header.headerSize = 0x1000;
  return plan;
}

// The four table arrangements: one copy, or two with the first or the second in use.
std::vector<std::pair<std::string, PackagePlan>> layouts() {
  // Differs from conPackage() only in blockSeparation, which selects the table copy in use. The
  // strings returned here become the prefixes of the seed names.
  PackagePlan firstCopy = conPackage();
  firstCopy.header.blockSeparation = 0;
  return {{"con", conPackage()},
          {"con_first_copy", firstCopy},
          {"live", livePackage()},
          {"pirs", pirsPackage()}};
}

// Replaces the plan's entries and keeps its header. The last number of an entry is the index of
// its parent in this list, so slot1.sav (parent 1, itself under 0) is saves/slots/slot1.sav.
// Callers add entries at the end, as an insertion would shift the indices that parents refer to.
PackagePlan nestedTree(PackagePlan plan) {
  plan.entries = {
      directory("saves"),                                                  // 0
      directory("slots", 0),                                               // 1
      file("slot1.sav", patternBytes(10000, 1), 1),                        // 2
      file("readme.txt", "top level\n"),                                   // 3
      file("empty.dat", "", 0),                                            // 4
      file("shot.bin", patternBytes(9000, 2), 1, ChainLayout::Scattered),  // 5
      file("log.txt", patternBytes(5000, 3), 0, ChainLayout::Linked),      // 6
  };
  return plan;
}

PackagePlan oneFile(PackagePlan plan, EntryPlan entry) {
  plan.entries = {std::move(entry)};
  return plan;
}

// The file's single block names itself, so the chain repeats it for every block it claims.
Bytes loopingFile(std::uint32_t blockCount, std::uint32_t size) {
  PackagePlan plan = compact(livePackage());
  EntryPlan looping = file("loop.bin", patternBytes(100, 4), -1, ChainLayout::Linked);
  looping.firstDataBlock = 1;
  looping.blockCount = blockCount;
  looping.size = size;
  plan.entries = {looping};
  // The loop is made after the build, once the file has been laid out at block 1. A second builder
  // with the same header takes over the finished bytes and changes the one link.
  PackageBuilder layout(plan.header);
  layout.bytes() = buildPackage(plan);
  layout.setNextBlock(1, 1);
  return layout.take();
}

// Each of the four arrangements gives eight seeds: two plain trees, three chain layouts and three
// group crossings.
void addLayouts(std::vector<Seed>& seeds) {
  for (const auto& [name, plan] : layouts()) {
    seeds.push_back({name + "_nested", buildPackage(nestedTree(plan))});
    seeds.push_back({name + "_compact_nested", buildPackage(nestedTree(compact(plan)))});
    const std::vector<std::pair<std::string, ChainLayout>> chains = {
        {"contiguous", ChainLayout::Contiguous},
        {"linked", ChainLayout::Linked},
        {"scattered", ChainLayout::Scattered}};
    for (const auto& [chainName, chain] : chains) {
      PackagePlan tree = nestedTree(compact(plan));
      // The table is linked when the file is contiguous and otherwise follows the file's layout,
      // so this loop makes linked and scattered tables but no contiguous one.
      tree.tableLayout = chain == ChainLayout::Contiguous ? ChainLayout::Linked : chain;
      tree.tableBlocks = 3;
      tree.entries.push_back(file("far.bin", patternBytes(5000, 5), 0, chain));
      // A table block holds 64 slots, so 67 is 64 + 3. The slots between the seven tree entries
      // and this one make a gap that a reader has to cross.
      tree.entries.back().slot = 67;  // slot 3 of the table's second block
      seeds.push_back({std::string(name).append("_").append(chainName), buildPackage(tree)});
    }
    // Four blocks from data block 168 cross the boundary between the first two groups.
    for (const auto& [chainName, chain] : chains) {
      // Seven bytes short of four blocks still needs four, the last partly filled. Groups hold 170
      // data blocks, so a contiguous run takes 168 and 169 from the first and 170 and 171 from the
      // second.
      EntryPlan crossing = file("across.bin", patternBytes(4 * kBlock - 7, 6), -1, chain);
      crossing.firstDataBlock = 168;
      seeds.push_back({std::string(name).append("_group_boundary_").append(chainName),
                       buildPackage(oneFile(compact(plan), crossing))});
    }
  }
}

void addPaths(std::vector<Seed>& seeds) {
  PackagePlan cycles = compact(livePackage());
  // Entries 0 and 1 are each other's parent, f hangs below that cycle, and entry 3 is its own
  // parent. Following parents from any of them never reaches the top level.
  cycles.entries = {directory("a", 1), directory("b", 0), file("f", "in a cycle\n", 0),
                    directory("self", 3)};
  seeds.push_back({"cycles", buildPackage(cycles)});

  PackagePlan deep = compact(livePackage());
  // Level 0 gets parent -1, the top level, and each later folder the one before it. The file below
  // folder 66 thus has a path of 68 names.
  for (int level = 0; level < 67; ++level) {
    deep.entries.push_back(
        directory("d" + std::to_string(level), static_cast<std::int16_t>(level - 1)));
  }
  deep.entries.push_back(file("bottom.txt", "deep\n", 66));
  seeds.push_back({"deep_chain", buildPackage(deep)});

  PackagePlan parents = compact(livePackage());
  // With seven entries, parent 9 names none, and -2 is negative without being the -1 of the top
  // level. Entry 1 has a file as its parent, and entry 5 a folder called ".".
  parents.entries = {file("a", "parent of b\n"),
                     file("b", "under a file\n", 0),
                     file("missing", "x", 9),
                     file("negative", "y", -2),
                     directory("."),
                     file("in_dot", "z", 4),
                     file("most_negative", "w")};
  // As a signed 16-bit number 0x8000 is -32768, the lowest parent an entry can hold.
  parents.entries.back().rawParent = 0x8000;
  seeds.push_back({"parents", buildPackage(parents)});

  // The last name needs its explicit length, as a string made from the literal alone would end at
  // the zero byte.
  const std::vector<std::string> unsafe = {
      "..", "...", "a..b", "x..", "/", "a/b", "\\", "a\\b", "C:x", "z:", std::string("a\0b", 3)};
  // One name a package, because an extraction plan can stop at an entry and would then not reach
  // the names after it. Each name is tried as the file's own and as its folder's, where the file
  // comes before its parent in the table.
  for (std::size_t i = 0; i < unsafe.size(); ++i) {
    PackagePlan own = compact(livePackage());
    own.entries = {file("before", "ok\n"), file(unsafe[i], "escape\n")};
    // Numbered by index, since names holding a slash or a zero byte can't be part of a seed's file
    // name.
    seeds.push_back({"unsafe_name_" + std::to_string(i), buildPackage(own)});
    PackagePlan ancestor = compact(conPackage());
    ancestor.entries = {file("f", "escape\n", 1), directory(unsafe[i])};
    seeds.push_back({"unsafe_ancestor_" + std::to_string(i), buildPackage(ancestor)});
  }
  PackagePlan lookalikes = compact(livePackage());
  for (const char* name : {"a.b", ".a", "a.", "1:x", "ab:c", "."}) {
    lookalikes.entries.push_back(file(name, name));
  }
  seeds.push_back({"safe_lookalikes", buildPackage(lookalikes)});

  PackagePlan oddNames = compact(livePackage());
  // 0xFF occurs nowhere in UTF-8, and C0 AF is an overlong form of "/", which a strict decoder
  // must refuse.
  oddNames.entries = {file("\xFF", "ill-formed\n"), file("\xC0\xAF", "overlong\n"),
                      file(std::string(63, 'n'), "long name\n")};
  seeds.push_back({"odd_names", buildPackage(oddNames)});

  PackagePlan kinds = compact(livePackage());
  kinds.entries = {directory("d"), file("d", "a file where a folder is\n"), file("f", "x", 0),
                   file("f", "same path twice\n", 0)};
  seeds.push_back({"kind_conflicts", buildPackage(kinds)});
}

void addDamage(std::vector<Seed>& seeds) {
  EntryPlan outside = file("outside.bin", "x");
  outside.startBlock = 5000;
  seeds.push_back({"block_outside", buildPackage(oneFile(compact(livePackage()), outside))});

  PackagePlan sizes = compact(livePackage());
  sizes.entries = {file("claims_more", patternBytes(100, 7)), file("no_blocks", ""),
                   file("zero_size", patternBytes(100, 8))};
  // The sizes are changed after the contents are set, so the two disagree: 100 bytes of content
  // recorded as 5000, none recorded as 100, and 100 recorded as 0.
  sizes.entries[0].size = 5000;
  sizes.entries[1].size = 100;
  sizes.entries[2].size = 0;
  seeds.push_back({"sizes", buildPackage(sizes)});

  PackagePlan tableOutside = nestedTree(compact(livePackage()));
  tableOutside.fileTableBlockNumber = 5000;
  seeds.push_back({"table_outside", buildPackage(tableOutside)});

  PackagePlan tableTooLong = nestedTree(compact(livePackage()));
  // The seven entries of the tree fit in one table block, so the header claims two more than they
  // need.
  tableTooLong.fileTableBlockCount = 3;
  seeds.push_back({"table_too_long", buildPackage(tableTooLong)});

  PackagePlan emptyTable = compact(livePackage());
  emptyTable.fileTableBlockCount = 0;
  seeds.push_back({"empty_table", buildPackage(emptyTable)});

  Bytes pastImage = buildPackage(nestedTree(compact(livePackage())));
  // Patched in the finished bytes, so the blocks were still laid out for the compact header size.
  pastImage[0x340] = 0xFF;  // headerSize 0xFFxx_xxxx: the blocks start past any image
  seeds.push_back({"header_size_huge", pastImage});

  // The size needs four blocks (three full and 10 bytes) while five are claimed, so the size ends
  // the data before the claimed chain ends.
  seeds.push_back({"looping_file", loopingFile(5, 3 * kBlock + 10)});
  // 0xFFFFFF is 16777215 blocks, above the 1048576 of kMaxClaimedBlocks, so entriesWithinLimits
  // refuses this table although its file would write only 100 bytes.
  seeds.push_back({"looping_file_long", loopingFile(0xFFFFFF, 100)});

  Bytes tooSmall = buildPackage(compact(livePackage()));
  tooSmall.resize(kBlock - 1);
  seeds.push_back({"too_small", tooSmall});
  Bytes noMagic = buildPackage(nestedTree(compact(livePackage())));
  noMagic[3] = 'e';
  seeds.push_back({"no_magic", noMagic});
  Bytes headerOnly = buildPackage(compact(livePackage()));
  // Exactly the compact header's one block remains, and everything the header refers to is cut
  // off. The too_small seed is one byte shorter.
  headerOnly.resize(kBlock);
  seeds.push_back({"header_only", headerOnly});
}

// Packages whose headers hold metadata, for what zelk reads of them: names in several slots,
// both images (one recorded longer than its stream, one not a PNG), each metadata version, and
// entries stamped with valid and invalid times.
void addMetadata(std::vector<Seed>& seeds) {
  PackagePlan stamped = nestedTree(livePackage());
  // Hour 25 doesn't exist, while 29 February 2000 does, as 2000 was a leap year.
  const std::vector<std::uint32_t> stamps = {packedTime(2002, 11, 15, 0, 1, 0), 0x00030002,
                                             packedTime(2020, 1, 1, 25), packedTime(2000, 2, 29)};
  for (std::size_t i = 0; i < stamped.entries.size(); ++i) {
    stamped.entries[i].updated = stamps[i % stamps.size()];
    // Shifted by one so that an entry's two times differ: entry 3 is updated at stamps[3] and
    // accessed at stamps[0].
    stamped.entries[i].accessed = stamps[(i + 1) % stamps.size()];
  }
  for (const std::uint32_t version : {0u, 2u, 7u}) {
    MetadataPlan metadata;
    metadata.contentType = version == 7 ? 0x8000 : 0x30000;
    metadata.metadataVersion = version;
    metadata.version = 0x20335A00;
    // One block more than a group of 170 holds.
    metadata.allocatedBlocks = 171;
    metadata.displayNames = {u"nxeart", u"", u"\u00c9t\u00e9", std::u16string(128, u'n')};
    metadata.descriptions = {u"A \xD800 lone surrogate"};
    metadata.titleName = u"Title";
    metadata.thumbnail = pngImage(40);
    // The recorded size runs 64 bytes past the stream, so a reader has to find the PNG's end in
    // its chunks.
    metadata.thumbnailSize = static_cast<std::uint32_t>(metadata.thumbnail.size() + 64);
    metadata.titleThumbnail = version == 2 ? pngImage() : std::string("not a PNG");
    Bytes bytes = buildPackage(stamped);
    // Written over a fresh build each time, so no version's metadata carries over into the next
    // seed.
    writeMetadata(bytes, metadata);
    seeds.push_back({"metadata_version_" + std::to_string(version), bytes});
  }
}

// Packages whose hash trees, header hashes and, for CON, signatures all hold, so that
// verification gets past its first hash: each table arrangement signed, two levels of tables (the
// body padded past one group), and a chain that loops with the tree made over it.
void addVerified(std::vector<Seed>& seeds) {
  for (const auto& [name, plan] : layouts()) {
    // True for both CON arrangements. Only they are signed, as verification reports the other
    // kinds' signatures as not checkable.
    const bool con = plan.header.magic == "CON ";
    PackagePlan tree = nestedTree(compact(plan));
    tree.sign = con;
    seeds.push_back({name + "_verified", buildPackage(tree)});
    PackagePlan twoLevels =
        oneFile(compact(plan), file("two.bin", patternBytes(std::size_t{3} * kBlock, 9)));
    // Three full blocks from 168 are 168, 169 and 170, the last in the second group. The 175
    // allocated blocks then exceed the 170 of one group, which calls for a second table level.
    twoLevels.entries.front().firstDataBlock = 168;
    twoLevels.allocatedBlocks = 175;
    twoLevels.sign = con;
    seeds.push_back({name + "_verified_two_levels", buildPackage(twoLevels)});
  }
  PackagePlan plan = compact(livePackage());
  EntryPlan looping =
      file("loop.bin", patternBytes(std::size_t{3} * kBlock, 4), -1, ChainLayout::Linked);
  looping.firstDataBlock = 1;
  plan.entries = {looping, file("after.bin", patternBytes(100, 5))};
  PackageBuilder layout(plan.header);
  layOutPackage(layout, plan);
  // The chain of blocks 1, 2, 3 becomes 1, 2, 1. This must come after the layout, which sets the
  // links, and before finish(), so that the hashes cover the changed link.
  layout.setNextBlock(2, 1);
  layout.finish();
  seeds.push_back({"verified_looping_chain", layout.take()});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: make_seeds <folder>\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  // The error_code overload doesn't throw on a file system error. A folder that couldn't be made
  // shows up below, when the first seed fails to be written.
  std::filesystem::create_directories(folder, error);
  std::vector<Seed> seeds;
  addLayouts(seeds);
  addPaths(seeds);
  addDamage(seeds);
  addMetadata(seeds);
  addVerified(seeds);
  for (const Seed& seed : seeds) {
    // The first failure ends the run with 1, and seeds already written stay in the folder. Wrong
    // usage returns 2.
    if (!writeFile((folder / seed.name).string(), seed.bytes)) {
      (void)std::fprintf(stderr, "can't write %s\n", (folder / seed.name).c_str());
      return 1;
    }
  }
  std::printf("%zu seeds in %s\n", seeds.size(), folder.c_str());
  return 0;
}
