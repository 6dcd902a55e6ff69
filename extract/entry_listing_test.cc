/*
 * Builds small packages in memory, lists them, and compares the paths and verdicts with written
 * expectations and with the extraction plan of the same package. ListedPackage loads the bytes,
 * reads the file table and indexes it once; listed() and plan() both work from that one table, so
 * their results can be compared entry by entry. Paths are flattened to text with '/' on every
 * platform, so the expectations need no platform variants. Entries name their parent by slot
 * number, with -1 for the top level.
 */
#include "extract/entry_listing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/package_builder.h"
#include "extract/extraction_plan.h"
#include "extract/planned_package_test.h"
#include "tests/support/reader_oracle.h"

namespace zelk {
namespace {

using namespace std::string_literals;
using builder::directory;
using builder::EntryPlan;
using builder::file;
using testing::damagedFile;

struct Listed {
  std::string path;  // the names joined with '/'
  EntryVerdict verdict;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Listed; without it a failed comparison would print the raw bytes of the struct. The verdict
// shows as its number in the enumeration.
void PrintTo(const Listed& listed, std::ostream* out) {
  *out << "{" << listed.path << ", " << static_cast<int>(listed.verdict) << "}";
}

// A '/' inside a name is not marked in the result: the two names "b" and "a/b" give "b/a/b", the
// same text as three names would.
std::string joined(const PlaceNames& names) {
  std::string path;
  for (const std::string_view name : names.all()) {
    if (!path.empty()) path.push_back('/');
    path.append(name);
  }
  return path;
}

// A package built from `entries`, listed, and planned for extraction as the walk plans it.
class ListedPackage {
 public:
  explicit ListedPackage(builder::Bytes bytes) : loaded_(oracle::loadBytes(bytes)) {
    if (loaded_.status != LoadStatus::Accepted) {
      // GoogleTest's fatal ASSERT macros cannot be used in a constructor, so the failure is
      // recorded and construction ends early with table_ empty. listed() then gives no entries;
      // plan() and table() need a table that was read.
      ADD_FAILURE() << "package not accepted";
      return;
    }
    table_ = readFileTable(*loaded_.package);
    if (!table_) {
      ADD_FAILURE() << "file table not read";
      return;
    }
    const EntryList& entries = *table_;
    byIndex_ = buildEntriesByIndex(entries);
  }
  // byIndex_ refers into the list held by table_, so the index of a copy would still refer to the
  // entries of the original.
  ListedPackage(const ListedPackage&) = delete;
  ListedPackage& operator=(const ListedPackage&) = delete;

  static builder::Bytes built(std::vector<EntryPlan> entries) {
    builder::PackagePlan package = builder::conPackage();
    package.entries = std::move(entries);
    return builder::buildPackage(package);
  }

  // Each call starts a new listing at the first entry. The paths are copied into strings, so the
  // result outlives the listing and its places.
  std::vector<Listed> listed() const {
    std::vector<Listed> all;
    if (!table_) return all;
    const EntryList& entries = *table_;
    EntryListing listing(entries, byIndex_, *loaded_.package);
    while (!listing.done()) {
      const ListedEntry entry = listing.next();
      all.push_back({joined(listing.namesOf(entry)), entry.verdict});
    }
    return all;
  }

  ExtractionPlan plan() const {
    const EntryList& entries = *table_;
    return planExtraction(entries, byIndex_, *loaded_.package, "out");
  }
  const EntryList& table() const { return *table_; }

 private:
  LoadOutcome loaded_;
  std::optional<EntryList> table_;
  EntriesByIndex byIndex_;
};

// The blocks of `name`'s two-block linked chain made to come back to the first, and its count
// made larger than the loop.
builder::Bytes withLoopingFile() {
  builder::PackagePlan plan = builder::conPackage();
  EntryPlan looping = file("loop.bin", std::string(std::size_t{2} * builder::kBlock, 'l'), -1,
                           builder::ChainLayout::Linked);
  // Two full blocks of content give the chain 10, 11. With the count raised to 7, a walk along the
  // links meets 10, 11 and then 10 again while blocks are still owed.
  looping.firstDataBlock = 10;
  looping.blockCount = 7;
  plan.entries = {file("a", "x"), looping};
  builder::Bytes bytes = builder::buildPackage(plan);
  // Made from the same header as the package, so that the offset it gives for block 11 holds in
  // the finished bytes.
  builder::PackageBuilder layout(plan.header);
  const std::uint64_t entry = layout.hashEntryOffset(11);
  bytes[entry + 21] = 0;
  bytes[entry + 22] = 0;
  bytes[entry + 23] = 10;  // block 11 names block 10 again
  return bytes;
}

TEST(EntryListing, EveryVerdictWithThePathItWouldHave) {
  struct Case {
    const char* what;
    builder::Bytes package;
    std::vector<Listed> expected;
  };
  // Each table goes on past its failing entry: after ".." comes "../f", refused for its parent's
  // name, and then "g", which is extracted. In "b\xFF/a/b" there are only two names, the second
  // being "a/b" with its own slash.
  const std::vector<Case> cases = {
      {"files and folders extracted",
       ListedPackage::built({directory("d"), file("f", "x", 0), file("g", "")}),
       {{"d", EntryVerdict::Ok}, {"d/f", EntryVerdict::Ok}, {"g", EntryVerdict::Ok}}},
      {"an unsafe name, then an entry beneath it, then one after",
       ListedPackage::built({directory(".."), file("f", "x", 0), file("g", "y")}),
       {{"..", EntryVerdict::UnsafeName},
        {"../f", EntryVerdict::UnsafeName},
        {"g", EntryVerdict::Ok}}},
      {"an ill-formed name, beneath a folder, and an entry beneath it",
       ListedPackage::built({directory("d"), directory("b\xFF", 0), file("f", "x", 1)}),
       {{"d", EntryVerdict::Ok},
        {"d/b\xFF", EntryVerdict::IllFormedName},
        {"d/b\xFF/f", EntryVerdict::IllFormedName}}},
      {"an unsafe name beneath an ill-formed one is the verdict",
       ListedPackage::built({directory("b\xFF"), file("a/b", "x", 0)}),
       {{"b\xFF", EntryVerdict::IllFormedName}, {"b\xFF/a/b", EntryVerdict::UnsafeName}}},
      {"a damaged file, its folder, and a file after it",
       ListedPackage::built({directory("d"), damagedFile("bad", 0), file("after", "x")}),
       {{"d", EntryVerdict::Ok}, {"d/bad", EntryVerdict::Damaged}, {"after", EntryVerdict::Ok}}},
      {"a damaged file with an unsafe name is refused for its name",
       ListedPackage::built({damagedFile("c:x")}),
       {{"c:x", EntryVerdict::UnsafeName}}},
      {"a file whose chain comes back to a block",
       withLoopingFile(),
       {{"a", EntryVerdict::Ok}, {"loop.bin", EntryVerdict::Looping}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ListedPackage listed(c.package);
    EXPECT_EQ(listed.listed(), c.expected);
  }
}

// A slot repeating an earlier one takes its verdict and path, whatever the verdict.
TEST(EntryListing, RepeatedSlotsTakeTheFirstOnesVerdict) {
  EntryPlan unsafe = file("..", "");
  unsafe.startBlock = 0;
  unsafe.blockCount = 0;
  // Copied only after the blocks are set, so the two entries differ in nothing but their slot; a
  // difference elsewhere could stop the second from counting as a repeat.
  EntryPlan unsafeAgain = unsafe;
  unsafeAgain.slot = 9;
  EntryPlan damaged = damagedFile("bad");
  damaged.slot = 3;
  EntryPlan damagedAgain = damaged;
  damagedAgain.slot = 12;
  const ListedPackage listed(
      ListedPackage::built({unsafe, damaged, file("ok", "x"), unsafeAgain, damagedAgain}));
  // Repeats keep their own rows. The second ".." takes its verdict from the first but has no
  // place, so its path comes from its own chain of names.
  EXPECT_EQ(listed.listed(), (std::vector<Listed>{{"..", EntryVerdict::UnsafeName},
                                                  {"bad", EntryVerdict::Damaged},
                                                  {"ok", EntryVerdict::Ok},
                                                  {"..", EntryVerdict::UnsafeName},
                                                  {"bad", EntryVerdict::Damaged}}));
}

// Up to the entry that ends an extraction, the listing and the plan agree on every entry's
// verdict and path, and the entry the plan stops at is the first the listing says is not
// extracted.
TEST(EntryListing, AgreesWithThePlanUpToItsStop) {
  // The plan is expected to stop at the third entry of the first package ("..") and at the second
  // of the next two. The fourth ends in a file whose chain loops.
  const std::vector<builder::Bytes> packages = {
      ListedPackage::built({directory("d"), file("f", "x", 0), directory("..", 0), file("g", "")}),
      ListedPackage::built({file("f", "x"), damagedFile("bad"), file("g", "")}),
      ListedPackage::built({directory("d"), directory("e\x80", 0), file("g", "", 1)}),
      withLoopingFile(),
  };
  for (std::size_t i = 0; i < packages.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "package " << i);
    const ListedPackage listed(packages[i]);
    const std::vector<Listed> all = listed.listed();
    const ExtractionPlan plan = listed.plan();
    // Fatal, because the loop below indexes the listing by the plan's positions.
    ASSERT_LE(plan.entries.size(), all.size());
    for (std::size_t e = 0; e < plan.entries.size(); ++e) {
      EXPECT_TRUE(isExtracted(all[e].verdict)) << e;
      EXPECT_EQ(all[e].path, joined(plan.namesOf(plan.entries[e].place))) << e;
    }
    // As many planned entries as listed ones means that nothing stopped the plan. Otherwise the
    // plan's length is the position of the entry it stopped at, which is within the listing.
    if (plan.entries.size() == all.size()) {
      EXPECT_EQ(plan.stop, PlanStop::None);
      continue;
    }
    const Listed& stop = all[plan.entries.size()];
    EXPECT_FALSE(isExtracted(stop.verdict));
    // The last branch takes in every other verdict, so a further verdict that stops a plan needs a
    // branch of its own here.
    const PlanStop expected = stop.verdict == EntryVerdict::UnsafeName ? PlanStop::UnsafeName
                              : stop.verdict == EntryVerdict::Damaged  ? PlanStop::Damaged
                                                                       : PlanStop::IllFormedName;
    EXPECT_EQ(plan.stop, expected);
  }
}

}  // namespace
}  // namespace zelk
