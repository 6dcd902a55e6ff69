// Verification of packages from the builder, which writes their hash trees and header hashes by
// walking the layout on its own: every outcome of the damage table in the format notes, and the
// bounds (a package cut short, chains past the allocated count, loops, three levels).
#include "verify/package_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder/con_signature.h"
#include "builder/package_builder.h"
#include "builder/work_bombs.h"
#include "platform/injected_faults.h"
#include "stfs/chain_verdicts.h"
#include "stfs/layout.h"
#include "tests/support/reader_oracle.h"
#include "tests/support/test_support.h"
#include "verify/block_hashing.h"
#include "verify/chain_judge.h"
#include "verify/trusted_tree.h"

namespace zelk {
namespace {

using builder::Bytes;
using builder::ChainLayout;

void flip(Bytes& bytes, std::uint64_t at) { bytes.at(at) ^= 0x5A; }

std::size_t blocksOf(std::size_t count) { return count * builder::kBlock; }

// Where entry `slot` of a table begins within it.
std::uint64_t entryAt(std::uint64_t slot) { return kHashEntrySize * slot; }

// The report in a line: what failed, in the order the driver words it, then the counts.
std::string summary(const VerifyReport& report) {
  if (report.beyondTreeCover) return "beyond the tree's cover";
  std::string text = report.verified() ? "verified" : "not verified";
  const auto add = [&](const std::string& part) { text += "; " + part; };
  const auto chainText = [](const ChainCheck& chain) {
    const char* const states[] = {"ok", "damaged", "looping", "unreadable"};
    return std::string(states[static_cast<int>(chain.state)]) + " at " +
           std::to_string(chain.block);
  };
  if (!report.headerHashGood) add("header hash");
  if (!report.topHashGood) add("top hash");
  for (const BadTable& table : report.badTables) {
    add("table " + std::to_string(table.level) + ":" + std::to_string(table.firstBlock) + "-" +
        std::to_string(table.lastBlock));
  }
  if (report.signature == SignatureState::Good) add("signature good");
  if (report.signature == SignatureState::Bad) add("signature bad");
  if (report.fileTable.state != ChainState::Ok) add("file table " + chainText(report.fileTable));
  for (const FileCheck& file : report.files) {
    if (file.chain.state != ChainState::Ok) {
      add("slot " + std::to_string(file.index) + " " + chainText(file.chain));
    }
  }
  for (const BlockRange& range : report.copyRuleDiffers) {
    add("copy differs " + std::to_string(range.firstBlock) + "-" + std::to_string(range.lastBlock));
  }
  if (report.unreferencedBad != 0) add(std::to_string(report.unreferencedBad) + " unreferenced");
  add(std::to_string(report.blocksChecked) + " blocks");
  return text;
}

VerifyReport verified(const Bytes& bytes, unsigned workers = 1) {
  const LoadOutcome loaded = oracle::loadBytes(bytes);
  EXPECT_EQ(loaded.status, LoadStatus::Accepted);
  if (!loaded.package) return {};
  const std::optional<EntryList> entries = readFileTable(*loaded.package);
  EXPECT_TRUE(entries.has_value());
  if (!entries) return {};
  return verifyPackage(*loaded.package, *entries, VerifyOptions{workers});
}

// One level: a folder and three files of every layout, and an empty one; blocks 0 (the table)
// to 12. A LIVE package, so that its signature cannot be checked.
builder::PackagePlan oneLevelPlan() {
  builder::PackagePlan plan = builder::livePackage();
  plan.entries = {
      builder::directory("saves"), builder::file("a.bin", builder::patternBytes(blocksOf(3), 1), 0),
      builder::file("b.bin", builder::patternBytes(4 * 4096 - 10, 2), 0, ChainLayout::Linked),
      builder::file("c.bin", builder::patternBytes(blocksOf(5), 3), -1, ChainLayout::Scattered),
      builder::file("empty", "")};
  return plan;
}

// Two levels, two copies of each table (the second in use unless `separation` says otherwise):
// data blocks 0 to 380 in groups 0-169, 170-339 and 340-380, files across the groups.
builder::PackagePlan twoLevelPlan(std::uint8_t separation = 2) {
  builder::PackagePlan plan = builder::livePackage();
  plan.header.blockSeparation = separation;
  plan.entries = {
      builder::file("a", builder::patternBytes(blocksOf(100), 4)),
      builder::file("b", builder::patternBytes(blocksOf(150), 5), -1, ChainLayout::Linked),
      builder::file("c", builder::patternBytes(blocksOf(120), 6), -1, ChainLayout::Scattered),
      builder::file("d", builder::patternBytes(blocksOf(10), 7))};
  return plan;
}

// The first block of the file in `slot`, in chain order, that satisfies `wanted`, as extraction
// follows the chain.
std::uint32_t firstChainBlock(const Bytes& bytes, std::int32_t slot,
                              const std::function<bool(std::uint32_t)>& wanted) {
  const LoadOutcome loaded = oracle::loadBytes(bytes);
  const std::optional<EntryList> entries = readFileTable(*loaded.package);
  for (const FileEntry& entry : *entries) {
    if (entry.index != slot) continue;
    std::uint32_t block = entry.startBlock;
    for (std::uint32_t i = 0; i < entry.blockCount; ++i) {
      if (wanted(block)) return block;
      block = entry.contiguous ? block + 1 : loaded.package->nextBlockOf(block).value_or(0);
    }
  }
  ADD_FAILURE() << "no such block in slot " << slot;
  return 0;
}

// A two-level package whose top table fails: nothing beneath it is trusted.
std::string topHashFails(const Bytes& bytes) {
  return "not verified; top hash; file table damaged at 0; slot 0 damaged at 1; slot 1 damaged "
         "at 101; slot 2 damaged at " +
         std::to_string(firstChainBlock(bytes, 2, [](std::uint32_t) { return true; })) +
         "; slot 3 damaged at 371; 381 blocks";
}

TEST(VerifyPackage, UndamagedPackagesVerify) {
  EXPECT_EQ(summary(verified(builder::buildPackage(oneLevelPlan()))), "verified; 13 blocks");
  EXPECT_EQ(summary(verified(builder::buildPackage(twoLevelPlan()))), "verified; 381 blocks");
  EXPECT_EQ(summary(verified(builder::buildPackage(twoLevelPlan(0)))), "verified; 381 blocks");
  EXPECT_EQ(summary(verified(builder::buildPackage(twoLevelPlan(1)))), "verified; 381 blocks");
  builder::PackagePlan con = twoLevelPlan();
  con.header.magic = "CON ";
  con.sign = true;
  EXPECT_EQ(summary(verified(builder::buildPackage(con))), "verified; signature good; 381 blocks");
  con.sign = false;
  EXPECT_EQ(summary(verified(builder::buildPackage(con))),
            "not verified; signature bad; 381 blocks");
  builder::PackagePlan pirs = oneLevelPlan();
  pirs.header.magic = "PIRS";
  EXPECT_EQ(summary(verified(builder::buildPackage(pirs))), "verified; 13 blocks");
}

struct Damage {
  const char* what;
  std::function<builder::PackagePlan()> plan;
  // Changes the finished package; `layout` tells where its parts lie.
  std::function<void(Bytes&, const builder::PackageBuilder& layout)> change;
  // The summary expected, given the changed bytes (for blocks found along a chain).
  std::function<std::string(const Bytes&)> expected;
};

// The damage table of the format notes, a row each, with the second copy and a block outside
// every chain besides.
TEST(VerifyPackage, EachDamageIsFoundWhereItLies) {
  const std::vector<Damage> rows = {
      {"a data block of a file", oneLevelPlan,
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.dataBlockOffset(10) + 4000);
       },
       [](const Bytes&) { return std::string("not verified; slot 3 damaged at 10; 13 blocks"); }},
      {"a level-0 table under a level-1 table, in a hash", [] { return twoLevelPlan(); },
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.tableOffset(0, 1, layout.copyInUse()) + entryAt(5) + 3);
       },
       [](const Bytes& bytes) {
         const auto inGroup = [](std::uint32_t block) { return block >= 170 && block < 340; };
         return "not verified; table 0:170-339; slot 1 damaged at 170; slot 2 damaged at " +
                std::to_string(firstChainBlock(bytes, 2, inGroup)) + "; 381 blocks";
       }},
      {"a level-0 table under a level-1 table, in a status byte", [] { return twoLevelPlan(); },
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.tableOffset(0, 2, layout.copyInUse()) + entryAt(40) + 20);
       },
       [](const Bytes& bytes) {
         const auto inGroup = [](std::uint32_t block) { return block >= 340; };
         return "not verified; table 0:340-380; slot 2 damaged at " +
                std::to_string(firstChainBlock(bytes, 2, inGroup)) +
                "; slot 3 damaged at 371; 381 blocks";
       }},
      {"a level-0 table under a level-1 table, past its entries", [] { return twoLevelPlan(); },
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.tableOffset(0, 0, layout.copyInUse()) + 4090);
       },
       [](const Bytes&) {
         return std::string(
             "not verified; table 0:0-169; file table damaged at 0; slot 0 damaged at 1; "
             "slot 1 damaged at 101; 381 blocks");
       }},
      {"the level-0 table of a one-level package", oneLevelPlan,
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.tableOffset(0, 0, 0) + entryAt(2));
       },
       [](const Bytes& bytes) {
         return "not verified; top hash; file table damaged at 0; slot 1 damaged at 1; "
                "slot 2 damaged at 4; slot 3 damaged at " +
                std::to_string(firstChainBlock(bytes, 3, [](std::uint32_t) { return true; })) +
                "; 13 blocks";
       }},
      {"the copy not in use of a level-0 table", [] { return twoLevelPlan(); },
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.tableOffset(0, 1, 1 - layout.copyInUse()) + entryAt(5) + 3);
         flip(bytes, layout.tableOffset(1, 0, 1 - layout.copyInUse()) + 7);
       },
       [](const Bytes&) { return std::string("verified; 381 blocks"); }},
      {"the top table, in an entry", [] { return twoLevelPlan(); },
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.tableOffset(1, 0, layout.copyInUse()) + entryAt(2) + 1);
       },
       [](const Bytes& bytes) { return topHashFails(bytes); }},
      {"the top table, in its trailer", [] { return twoLevelPlan(); },
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.tableOffset(1, 0, layout.copyInUse()) + 4081);
       },
       [](const Bytes& bytes) { return topHashFails(bytes); }},
      {"the metadata", oneLevelPlan,
       [](Bytes& bytes, const builder::PackageBuilder&) { flip(bytes, 0x411); },
       [](const Bytes&) { return std::string("not verified; header hash; 13 blocks"); }},
      {"the top hash field", [] { return twoLevelPlan(); },
       [](Bytes& bytes, const builder::PackageBuilder&) { flip(bytes, kTopHashOffset + 19); },
       [](const Bytes& bytes) {
         return "not verified; header hash" + topHashFails(bytes).substr(12);
       }},
      {"the licence area of a CON package",
       [] {
         builder::PackagePlan plan = twoLevelPlan();
         plan.header.magic = "CON ";
         plan.sign = true;
         return plan;
       },
       [](Bytes& bytes, const builder::PackageBuilder&) { flip(bytes, kLicenceEntriesOffset + 9); },
       [](const Bytes&) { return std::string("not verified; signature bad; 381 blocks"); }},
      {"a file-table block, in an empty slot", oneLevelPlan,
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.dataBlockOffset(0) + 64 * std::uint64_t{40} + 3);
       },
       [](const Bytes&) {
         return std::string("not verified; file table damaged at 0; 13 blocks");
       }},
      {"a block on no chain",
       [] {
         builder::PackagePlan plan = oneLevelPlan();
         plan.allocatedBlocks = 20;
         return plan;
       },
       [](Bytes& bytes, const builder::PackageBuilder& layout) {
         flip(bytes, layout.dataBlockOffset(15) + 9);
       },
       [](const Bytes&) { return std::string("verified; 1 unreferenced; 20 blocks"); }},
  };
  for (const Damage& row : rows) {
    SCOPED_TRACE(row.what);
    const builder::PackagePlan plan = row.plan();
    Bytes bytes = builder::buildPackage(plan);
    const builder::PackageBuilder layout(plan.header);
    row.change(bytes, layout);
    EXPECT_EQ(summary(verified(bytes)), row.expected(bytes));
  }
}

// The copy in use of a level-0 table is wrong and the other right: the table is trusted through
// the other, and the report says that it is not the copy extraction reads.
TEST(VerifyPackage, OnlyTheSecondCopyOfATableIsRight) {
  const builder::PackagePlan plan = twoLevelPlan(0);
  Bytes bytes = builder::buildPackage(plan);
  const builder::PackageBuilder layout(plan.header);
  const auto inUse = static_cast<std::ptrdiff_t>(layout.tableOffset(0, 1, 0));
  const auto other = static_cast<std::ptrdiff_t>(layout.tableOffset(0, 1, 1));
  std::copy(bytes.begin() + inUse, bytes.begin() + inUse + 4096, bytes.begin() + other);
  flip(bytes, layout.tableOffset(0, 1, 0) + entryAt(9));
  EXPECT_EQ(summary(verified(bytes)), "verified; copy differs 170-339; 381 blocks");
}

TEST(VerifyPackage, ChainsThatLoopOrPassTheAllocatedCount) {
  // A linked file of three blocks whose last names its first, read as eight.
  builder::PackagePlan plan = oneLevelPlan();
  plan.entries[2].blockCount = 8;
  builder::PackageBuilder looping(plan.header);
  builder::layOutPackage(looping, plan);
  looping.setNextBlock(7, 4);
  looping.finish();
  EXPECT_EQ(summary(verified(looping.take())), "not verified; slot 2 looping at 4; 13 blocks");

  // Blocks 10 to 12 lie past the allocated count: in the file, but under no hash.
  plan = oneLevelPlan();
  plan.allocatedBlocks = 10;
  const Bytes past = builder::buildPackage(plan);
  const std::uint32_t first =
      firstChainBlock(past, 3, [](std::uint32_t block) { return block >= 10; });
  EXPECT_EQ(summary(verified(past)),
            "not verified; slot 3 damaged at " + std::to_string(first) + "; 10 blocks");
}

// Cut inside group 2 (blocks 340 to 344 still whole), and before its table: a block past the end
// is unreadable, and a table past it matches nothing.
TEST(VerifyPackage, APackageCutShort) {
  const builder::PackagePlan plan = twoLevelPlan();
  const Bytes whole = builder::buildPackage(plan);
  const builder::PackageBuilder layout(plan.header);
  const auto beyond344 = [](std::uint32_t block) { return block >= 345; };
  Bytes cut(whole.begin(),
            whole.begin() + static_cast<std::ptrdiff_t>(layout.dataBlockOffset(344) + 4096 + 100));
  EXPECT_EQ(summary(verified(cut)), "not verified; slot 2 unreadable at " +
                                        std::to_string(firstChainBlock(whole, 2, beyond344)) +
                                        "; slot 3 unreadable at 371; 345 blocks");
  cut.resize(layout.tableOffset(0, 2, 1) + 10);
  const auto beyond339 = [](std::uint32_t block) { return block >= 340; };
  EXPECT_EQ(summary(verified(cut)), "not verified; table 0:340-380; slot 2 unreadable at " +
                                        std::to_string(firstChainBlock(whole, 2, beyond339)) +
                                        "; slot 3 unreadable at 371; 340 blocks");
}

TEST(VerifyPackage, AnAllocatedCountBeyondTheTreesCover) {
  for (const std::uint32_t count : {4913001u, 0xFFFFFFFFu}) {
    Bytes bytes = builder::buildPackage(oneLevelPlan());
    for (unsigned i = 0; i < 4; ++i) {
      bytes[kAllocatedBlocksOffset + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
    }
    const VerifyReport report = verified(bytes);
    EXPECT_TRUE(report.beyondTreeCover);
    EXPECT_FALSE(report.verified());
    EXPECT_TRUE(report.files.empty());
  }
}

// Every byte that some hash or the signature covers, flipped, stops the package verifying; the
// others (before the header hash, in a table's copy not in use) change nothing. A byte every so
// often, through the whole package, one level and two, one copy and two.
TEST(VerifyPackage, AByteFlippedAnywhereCoveredIsFound) {
  builder::PackagePlan con = twoLevelPlan(0);
  con.header.magic = "CON ";
  con.sign = true;
  for (const builder::PackagePlan& plan : {oneLevelPlan(), twoLevelPlan(1), con}) {
    Bytes bytes = builder::buildPackage(plan);
    const builder::PackageBuilder layout(plan.header);
    // A CON package's signature covers its key and the licence entries; the certificate's other
    // fields and its own signature, which no package's key can check, are covered by nothing.
    // Without it the header size is covered only by where the first block begins: its low byte
    // can change that not.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> uncovered = {
        {0, kHeaderHashOffset}, {kHeaderHashedFrom - 1, kHeaderHashedFrom}};
    if (plan.sign) {
      uncovered = {{0, kCertificateExponentOffset},
                   {kCertificateModulusOffset + kModulusSize, kPackageSignatureOffset}};
    }
    if (layout.twoTableCopies()) {
      const unsigned unused = 1 - layout.copyInUse();
      for (std::uint32_t table = 0; table < 3; ++table) {
        const std::uint64_t at = layout.tableOffset(0, table, unused);
        uncovered.emplace_back(at, at + 4096);
      }
      uncovered.emplace_back(layout.tableOffset(1, 0, unused),
                             layout.tableOffset(1, 0, unused) + 4096);
    }
    // From past the magic, which makes a package of the file.
    std::vector<std::uint64_t> offsets = {0x004, 0x027, 0x028, 0x02C, 0x0AB, 0x0AC, 0x1AB,
                                          0x1AC, 0x22B, 0x22C, 0x32B, 0x32C, 0x343, 0x344};
    for (std::uint64_t at = 4; at < bytes.size(); at += 4099) offsets.push_back(at);
    for (const std::uint64_t at : offsets) {
      flip(bytes, at);
      const bool covered = std::none_of(uncovered.begin(), uncovered.end(), [&](const auto& range) {
        return at >= range.first && at < range.second;
      });
      // A package whose file table no longer reads is not verified either.
      const LoadOutcome loaded = oracle::loadBytes(bytes);
      ASSERT_TRUE(loaded.package) << "byte " << at;
      const std::optional<EntryList> entries = readFileTable(*loaded.package);
      const bool verifies =
          entries && verifyPackage(*loaded.package, *entries, VerifyOptions{2}).verified();
      ASSERT_EQ(verifies, !covered) << "byte " << at;
      flip(bytes, at);
    }
  }
}

// A package cut at any length verifies only whole, and never reads past its end.
TEST(VerifyPackage, CutAtAnyLength) {
  const Bytes whole = builder::buildPackage(twoLevelPlan());
  const builder::PackageBuilder layout(twoLevelPlan().header);
  for (std::uint64_t length = layout.dataBlockOffset(0) + 4096; length <= whole.size();
       length += 4096 * 7 + 1) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const VerifyReport report = verified(cut);
    EXPECT_FALSE(report.verified()) << length;
    EXPECT_LE(report.blocksChecked, (length - layout.dataBlockOffset(0)) / 4096) << length;
  }
  EXPECT_TRUE(verified(whole).verified());
}

// Values made outside the project (builder/con_signature_test.cc tells how, with the openssl
// command line): the package's header hash and top hash, and a console key and its signature over
// the licence entries, placed as a console places them. Verification reads them back the way the
// format notes give, or the signature would not hold.
TEST(VerifyPackage, AgreesWithValuesMadeOutsideTheProject) {
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {builder::file("save.dat", builder::patternBytes(6000, 9)),
                  builder::directory("notes"), builder::file("note.txt", "Kept by a test.\n", 1)};
  plan.allocatedBlocks = 171;
  Bytes bytes = builder::buildPackage(plan);
  std::fill_n(bytes.begin() + kLicenceEntriesOffset, 8, 0xFF);
  const auto hex = [](std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      out.push_back(
          static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
  };
  const auto stored = [&](std::uint64_t at) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + kHashSize));
  };
  ASSERT_EQ(stored(kHeaderHashOffset), hex("e7f6819398da04575b480c0d245a0cec191e0f18"));
  ASSERT_EQ(stored(kTopHashOffset), hex("647c0ea9ede2dbc91e58cf560a1a2ae2da40f206"));
  const Bytes modulus =
      hex("B73222E344151CC48D26ABDFDC0D29997DF0DF5BAAEE44DD330551FEED606732"
          "DC06D3E3AF3F46BFDE3A435CB5AFE07363EF6AB57B7A366F2B9DBB71264D6E05"
          "BAED0EBB804999060D786451052D5E086433E49D43E608C223FD6861A461AF77"
          "4555AD38549B89B7AD7603E9B5D1162A31F3A3DA7AC863293BD5A4DD66A36ABD");
  const Bytes signature =
      hex("50ae708a573373b7bf358ba1b4641c67b3d9222337a38492c9e2fb2f9f169226"
          "3e41226b51c21dedfec8610d18a053e9644eb925b0cc7b02909fb0c025c90d87"
          "efeb72b7ac3b8ffea6305e1c3d75efd15dfe2bdfa2ea0a648d578600eb1ca938"
          "73cb694c7325d49dee0483694a02c7925325b9b73f7cff05783f27826e0367ad");
  ASSERT_TRUE(builder::placeConsoleSignature(bytes, modulus, 65537, signature));
  EXPECT_EQ(summary(verified(bytes)), "verified; signature good; 171 blocks");
  flip(bytes, kLicenceEntriesOffset);
  EXPECT_EQ(summary(verified(bytes)), "not verified; signature bad; 171 blocks");
}

// What a check of extracted blocks takes from the tree: a group's trusted table, read on its own
// (through whichever copy is right), and a block's bytes against it.
TEST(TrustedTree, GivesAGroupsTrustedTableAndChecksABlockAgainstIt) {
  const builder::PackagePlan plan = twoLevelPlan(0);
  Bytes bytes = builder::buildPackage(plan);
  const builder::PackageBuilder layout(plan.header);
  const auto at = [&](std::uint64_t offset) {
    return bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  };
  std::copy_n(at(layout.tableOffset(0, 1, 0)), 4096, at(layout.tableOffset(0, 1, 1)));
  flip(bytes, layout.tableOffset(0, 1, 0) + 100);
  flip(bytes, layout.tableOffset(0, 2, 0) + 100);
  const LoadOutcome loaded = oracle::loadBytes(bytes);
  const TrustedTree tree(*loaded.package, readHashTreeFields(bytes));
  ASSERT_TRUE(tree.topHashGood());
  const auto first = tree.readLevelZero(0);
  const auto second = tree.readLevelZero(1);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::equal(first->begin(), first->end(), at(layout.tableOffset(0, 0, 0))));
  EXPECT_TRUE(std::equal(second->begin(), second->end(), at(layout.tableOffset(0, 1, 1))));
  EXPECT_FALSE(tree.readLevelZero(2));

  Bytes block(at(layout.dataBlockOffset(200)), at(layout.dataBlockOffset(200) + 4096));
  EXPECT_TRUE(blockMatches(*second, 30, block));
  EXPECT_FALSE(blockMatches(*second, 31, block));
  EXPECT_FALSE(blockMatches(*second, 30, ByteView(block).first(4095)));
  flip(block, 4095);
  EXPECT_FALSE(blockMatches(*second, 30, block));
}

// More than 28900 blocks: a level-2 table over two level-1 tables. Blocks 6 to 28949 are zeros
// and 28953 on filler, so that the package costs little to make; it is made once.
const Bytes& threeLevels() {
  static const Bytes bytes = [] {
    builder::PackagePlan plan = builder::livePackage();
    plan.entries = {
        builder::file("low", builder::patternBytes(blocksOf(5), 8)),
        builder::file("high", builder::patternBytes(blocksOf(3), 9), -1, ChainLayout::Linked)};
    plan.entries[1].firstDataBlock = 28950;
    plan.allocatedBlocks = 29010;
    return builder::buildPackage(plan);
  }();
  return bytes;
}

TEST(VerifyPackage, ThreeLevels) {
  const builder::PackageBuilder layout(builder::livePackage().header);
  struct Row {
    const char* what;
    std::uint64_t flipAt;  // 0: nothing
    std::string expected;
  };
  const std::string high = "; slot 1 damaged at 28950; 107 unreferenced; 29010 blocks";
  const std::vector<Row> rows = {
      {"nothing", 0, "verified; 29010 blocks"},
      {"a data block high up", layout.dataBlockOffset(28951) + 1,
       "not verified; slot 1 damaged at 28951; 29010 blocks"},
      {"the second level-1 table", layout.tableOffset(1, 1, 0) + 30,
       "not verified; table 1:28900-29009" + high},
      {"the first level-0 table under it", layout.tableOffset(0, 170, 0) + 4095,
       "not verified; table 0:28900-29009" + high},
      {"the level-2 table", layout.tableOffset(2, 0, 0) + 24,
       "not verified; top hash; file table damaged at 0; slot 0 damaged at 1; slot 1 damaged at "
       "28950; 29001 unreferenced; 29010 blocks"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes bytes = threeLevels();
    if (row.flipAt != 0) flip(bytes, row.flipAt);
    EXPECT_EQ(summary(verified(bytes)), row.expected);
  }
}

// The blocks are hashed in whatever order the workers take their jobs; the report is the same.
TEST(VerifyPackage, TheWorkerCountChangesNothing) {
  std::vector<Bytes> packages = {builder::buildPackage(oneLevelPlan()),
                                 builder::buildPackage(twoLevelPlan()), threeLevels()};
  Bytes damaged = threeLevels();
  flip(damaged, builder::PackageBuilder(builder::livePackage().header).dataBlockOffset(3));
  packages.push_back(std::move(damaged));
  Bytes cut = builder::buildPackage(twoLevelPlan());
  cut.resize(cut.size() - blocksOf(30));
  packages.push_back(std::move(cut));
  for (std::size_t i = 0; i < packages.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string one = summary(verified(packages[i], 1));
    for (const unsigned workers : {2u, 3u, 8u, 64u}) {
      EXPECT_EQ(summary(verified(packages[i], workers)), one) << workers << " workers";
    }
  }
}

// Tables of millions of entries over chains of millions of blocks: each is judged from what the
// blocks came to, and every file is in the report.
TEST(VerifyPackage, WorkBombsAreVerified) {
  for (const builder::WorkBomb bomb :
       {builder::WorkBomb::LoopingFiles, builder::WorkBomb::LoopingTable,
        builder::WorkBomb::SelfNamingTable, builder::WorkBomb::DeepFolders,
        builder::WorkBomb::CaseFoldedTable, builder::WorkBomb::CaseFoldedPairs}) {
    SCOPED_TRACE(builder::workBombName(bomb));
    const Bytes bytes = builder::buildWorkBomb(bomb);
    const LoadOutcome loaded = oracle::loadBytes(bytes);
    ASSERT_EQ(loaded.status, LoadStatus::Accepted);
    const std::optional<EntryList> entries = readFileTable(*loaded.package);
    ASSERT_TRUE(entries.has_value());
    const VerifyReport report = verifyPackage(*loaded.package, *entries, VerifyOptions{8});
    EXPECT_TRUE(report.headerHashGood);
    EXPECT_TRUE(report.topHashGood);
    EXPECT_TRUE(report.badTables.empty());
    ASSERT_EQ(report.files.size(), static_cast<std::size_t>(std::count_if(
                                       entries->begin(), entries->end(),
                                       [](const FileEntry& entry) { return !entry.isDirectory; })));
    const bool tableLoops = bomb != builder::WorkBomb::LoopingFiles;
    EXPECT_EQ(report.fileTable.state, tableLoops ? ChainState::Looping : ChainState::Ok);
    // With every hash right, a chain fails only where extraction's own verdict says it does.
    ChainVerdicts verdicts(*loaded.package);
    std::size_t file = 0;
    for (const FileEntry& entry : *entries) {
      if (entry.isDirectory) continue;
      const ChainVerdict verdict =
          verdicts.verdict(entry.startBlock, entry.blockCount, entry.contiguous);
      const ChainState expected = verdict == ChainVerdict::Looping ? ChainState::Looping
                                  : verdict == ChainVerdict::Whole ? ChainState::Ok
                                                                   : ChainState::Unreadable;
      ASSERT_EQ(report.files[file].index, static_cast<std::size_t>(entry.index));
      ASSERT_EQ(report.files[file++].chain.state, expected) << "slot " << entry.index;
    }
  }
}

// Threads the system will not start: the first helper, or every one after the first two. The
// calling thread does what is left.
TEST(VerifyPackage, RefusedThreadsChangeNothing) {
  builder::PackagePlan plan = twoLevelPlan();
  plan.allocatedBlocks = 5000;  // jobs enough for eight workers
  const Bytes bytes = builder::buildPackage(plan);
  const std::string expected = summary(verified(bytes, 1));
  for (const std::uint64_t first : {std::uint64_t{1}, std::uint64_t{3}}) {
    const platform::InjectedFaults faults(
        {{.calls = {platform::IoCall::StartThread}, .first = first, .count = platform::kEveryUse}});
    EXPECT_EQ(summary(verified(bytes, 8)), expected) << "refused from start " << first;
    EXPECT_GT(faults.applied(), 0u);
  }
}

// A read the disk refuses, over one block or over one table copy in use, in a package read where
// it lies: the batch it was in is read again piece by piece, and only what did not come is lost.
TEST(VerifyPackage, AnUnreadableStretchCostsOnlyItsBlocks) {
  const builder::PackagePlan plan = twoLevelPlan();
  const builder::PackageBuilder layout(plan.header);
  const testing::TempDir folder;
  testing::writeBytes(folder / "package", builder::buildPackage(plan));
  struct Row {
    const char* what;
    std::uint64_t at;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"a data block", layout.dataBlockOffset(200) + 10,
       "not verified; slot 1 damaged at 200; 380 blocks"},
      {"the table in use", layout.tableOffset(0, 2, layout.copyInUse()) + 10,
       "not verified; table 0:340-380; slot 2 damaged at " +
           std::to_string(firstChainBlock(builder::buildPackage(plan), 2,
                                          [](std::uint32_t block) { return block >= 340; })) +
           "; slot 3 damaged at 371; 30 unreferenced; 381 blocks"},
  };
  // Without the table, the links on from block 362 are unknown: the rest of slot 2's blocks in
  // its group are reached by no chain.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const LoadOutcome loaded = loadPackage(folder / "package");
    ASSERT_TRUE(loaded.package);
    const std::optional<EntryList> entries = readFileTable(*loaded.package);
    ASSERT_TRUE(entries);
    const platform::InjectedFaults faults(
        {{.calls = {platform::IoCall::ReadAt},
          .fault = platform::ioError(),
          .count = platform::kEveryUse,
          .touching = platform::PackageSpan{row.at, row.at + 1}}});
    EXPECT_EQ(summary(verifyPackage(*loaded.package, *entries, VerifyOptions{4})), row.expected);
    EXPECT_EQ(faults.applied(), 2u) << "the batch, then the piece";
  }
}

// Counted, not timed: what each step holds at most for the largest tree, whatever the package's
// size, against the bound. Every job of every layout is planned.
TEST(VerifyMemory, EachStepHoldsLessThanTheBound) {
  for (const std::uint8_t separation : {std::uint8_t{1}, std::uint8_t{0}}) {
    for (const std::uint32_t headerSize : {0x971Au, 0xAD0Eu, 0x10000000u}) {
      PackageHeader header;
      header.blockSeparation = separation;
      header.tableShift = separation == 0 ? 1 : 0;
      header.firstBlockOffset = (std::uint64_t{headerSize} + 4095) / 4096 * 4096;
      std::uint64_t largest = 0;
      for (std::uint32_t job = 0; job < jobCount(kLargestVerifiableCount); ++job) {
        const HashJob planned = planJob(header, kLargestVerifiableCount, ~std::uint64_t{0}, job);
        largest = std::max(largest, planned.length);
      }
      // One copy a table: a block less for each of the four groups and two after block 28899.
      EXPECT_EQ(largest, kLargestJobBytes - (separation == 0 ? 0 : 6 * 4096));
    }
  }
  const std::uint64_t blocks = kLargestVerifiableCount;
  const std::uint64_t hashing =
      kMostWorkers * kLargestJobBytes + 4 * blocks + TrustedTree::kLargestHeldBytes;
  const std::uint64_t judging = ChainJudge::kBytesPerBlock * blocks;
  EXPECT_LE(8 + 8 + 2 * BlockBits::bytesFor(kLargestVerifiableCount),
            (ChainJudge::kBytesPerBlock - 8) * blocks + 16);
  EXPECT_LE(hashing, kVerifyHeldBytes);
  EXPECT_LE(judging, kVerifyHeldBytes);
  EXPECT_LE(kLargestHashedHeader + TrustedTree::kLargestHeldBytes, kVerifyHeldBytes);
}

}  // namespace
}  // namespace zelk
