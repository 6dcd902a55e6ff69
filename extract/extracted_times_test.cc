// --times: which stamps name a moment, and the times the files and folders of both walks get,
// read back through std::filesystem.
#include "extract/extracted_times.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/package_builder.h"
#include "extract/extract_walk.h"
#include "extract/walk_test_support.h"
#include "platform/injected_faults.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using builder::packedTime;
using platform::IoCall;
using testing::conWith;
using testing::TempDir;

struct StampCase {
  const char* what;
  std::uint32_t packed;
  std::optional<std::int64_t> seconds;
};

TEST(StampSeconds, ValidDatesAreSecondsSince1970AndInvalidOnesNone) {
  const std::vector<StampCase> cases = {
      {"the first moment there is", packedTime(1980, 1, 1), 315'532'800},
      {"a time of day", packedTime(2025, 8, 30, 14, 2, 36), 1'756'562'556},
      {"a leap day", packedTime(2000, 2, 29, 23, 59, 58), 951'868'798},
      {"the last moment, beyond 32 bits", packedTime(2107, 12, 31, 23, 59, 58), 4'354'819'198},
      {"the zero stamp", 0, std::nullopt},
      {"month 13", packedTime(2001, 13, 1), std::nullopt},
      {"month 0", packedTime(2001, 0, 1), std::nullopt},
      {"the 29th of February in a common year", packedTime(2001, 2, 29), std::nullopt},
      {"the 30th of February in a leap year", packedTime(2000, 2, 30), std::nullopt},
      {"hour 24", packedTime(2001, 1, 1, 24), std::nullopt},
      {"minute 60", packedTime(2001, 1, 1, 0, 60), std::nullopt},
      {"second 60", packedTime(2001, 1, 1, 0, 0, 60), std::nullopt},
  };
  for (const StampCase& c : cases) {
    EXPECT_EQ(stampSeconds(c.packed), c.seconds) << c.what;
  }
}

// A year has seven bits from 1980, so none lies outside 1980 to 2107: the packing wraps.
TEST(StampSeconds, AYearPastTheFieldWrapsIntoItsRange) {
  EXPECT_EQ(stampSeconds(packedTime(2108, 1, 1)), stampSeconds(packedTime(1980, 1, 1)));
}

std::int64_t modifiedSeconds(const fs::path& path) {
  const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  return std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
}

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

builder::EntryPlan stamped(builder::EntryPlan entry, std::uint32_t updated) {
  entry.updated = updated;
  entry.accessed = packedTime(1999, 9, 9);  // never taken
  return entry;
}

const std::uint32_t kFolderStamp = packedTime(2002, 11, 15, 0, 1, 0);
const std::uint32_t kFileStamp = packedTime(2010, 6, 1, 12, 30, 10);
const std::uint32_t kFirstWrite = packedTime(2011, 1, 1);
const std::uint32_t kLastWrite = packedTime(2012, 2, 2);
// Within 32 bits of seconds: Wine takes a later time without an error and keeps none of it.
const std::uint32_t kLatest = packedTime(2037, 12, 31, 23, 59, 58);
const std::int64_t kOldFolderTime = 1'000'000'000;

// Valid and invalid stamps on files and folders, a folder there before the run (with a file written
// into it, which changes a folder's time as any write into it does), and a path two entries write.
builder::PackagePlan stampedPackage() {
  return conWith({
      stamped(directory("d"), kFolderStamp),                   // 0
      stamped(file("a", "alpha", 0), kFileStamp),              // 1
      stamped(file("month13", "m"), packedTime(2001, 13, 1)),  // 2
      stamped(directory("zero"), 0),                           // 3
      stamped(file("latest", "l", 3), kLatest),                // 4
      stamped(directory("old"), kFolderStamp),                 // 5: there before the run
      stamped(file("beside", "b"), kFileStamp),                // 6
      stamped(file("twice", "first"), kFirstWrite),            // 7
      stamped(file("twice", "last"), kLastWrite),              // 8
      stamped(file("inside", "i", 5), kFileStamp),             // 9: into the folder there before
  });
}

struct WalkCase {
  const char* what;
  testing::Walk walk;
  unsigned workers;
};

const std::vector<WalkCase> kWalks = {
    {"the parallel walk", &extractEntries, 4},
    {"the parallel walk on one thread", &extractEntries, 1},
    {"the one-by-one walk", &extractEntriesInTableOrder, 1},
};

class Times : public ::testing::Test {
 protected:
  // With `refused`, every time the walk asks to set is refused.
  ExtractResult extract(const WalkCase& walk, bool setTimes, bool refused = false) {
    fs::create_directories(out_ / "old");
    // Through the platform layer, since on Windows a folder's time is set only through a handle
    // opened for backup, which std::filesystem does not ask for.
    const std::array<std::string_view, 1> old = {"old"};
    EXPECT_EQ(platform::OutputTree(out_).setFolderModified(old, kOldFolderTime),
              platform::FolderTimeSet::Set);
    const platform::InjectedFaults faults({{.calls = {IoCall::SetTime},
                                            .fault = platform::accessDenied(),
                                            .count = refused ? platform::kEveryUse : 0}});
    return testing::extractResult(stampedPackage(), out_.string(),
                                  {.workers = walk.workers, .setTimes = setTimes}, walk.walk);
  }

  std::int64_t timeOf(const char* path) const { return modifiedSeconds(out_ / path); }

  TempDir root_;
  const fs::path out_ = root_ / "out";
};

TEST_F(Times, EachValidStampIsItsEntrysTimeAndAnInvalidOneLeavesTheTimeOfExtraction) {
  for (const WalkCase& walk : kWalks) {
    SCOPED_TRACE(walk.what);
    fs::remove_all(out_);
    const std::int64_t before = secondsNow();
    const ExtractResult result = extract(walk, true);
    EXPECT_EQ(result.status, ExtractStatus::Extracted);
    EXPECT_EQ(result.timesNotSet, std::vector<TimeNotSet>{});
    EXPECT_EQ(timeOf("d"), stampSeconds(kFolderStamp));
    EXPECT_EQ(timeOf("d/a"), stampSeconds(kFileStamp));
    EXPECT_GE(timeOf("month13"), before - 2);
    EXPECT_GE(timeOf("zero"), before - 2);
    EXPECT_EQ(timeOf("zero/latest"), stampSeconds(kLatest));
    EXPECT_EQ(timeOf("old"), kOldFolderTime) << "a folder there before the run keeps its time";
    EXPECT_EQ(timeOf("beside"), stampSeconds(kFileStamp));
    EXPECT_EQ(testing::readBytes(out_ / "twice"), "last");
    EXPECT_EQ(timeOf("twice"), stampSeconds(kLastWrite)) << "the last writer's time";
  }
}

TEST_F(Times, WithoutTheOptionEveryTimeIsThatOfExtraction) {
  for (const WalkCase& walk : kWalks) {
    SCOPED_TRACE(walk.what);
    fs::remove_all(out_);
    const std::int64_t before = secondsNow();
    EXPECT_EQ(extract(walk, false).status, ExtractStatus::Extracted);
    for (const char* path : {"d", "d/a", "zero/latest", "beside", "twice"}) {
      EXPECT_GE(timeOf(path), before - 2) << path;
    }
  }
}

// Every valid stamp's time refused: each file and folder is written all the same, and each path
// is reported once, in table order, by the entry that set it last; the folder there before the
// run is not touched, so it has no line.
TEST_F(Times, ATimeTheSystemRefusesIsReportedAndTheTreeStands) {
  for (const WalkCase& walk : kWalks) {
    SCOPED_TRACE(walk.what);
    fs::remove_all(out_);
    const ExtractResult result = extract(walk, true, true);
    EXPECT_EQ(result.status, ExtractStatus::Extracted);
    const std::string out = out_.string();
    EXPECT_EQ(result.timesNotSet, (std::vector<TimeNotSet>{
                                      {0, out + testing::native("/d")},
                                      {1, out + testing::native("/d/a")},
                                      {4, out + testing::native("/zero/latest")},
                                      // Its old time could not be given back either.
                                      {5, out + testing::native("/old")},
                                      {6, out + testing::native("/beside")},
                                      {8, out + testing::native("/twice")},
                                      {9, out + testing::native("/old/inside")},
                                  }));
    EXPECT_EQ(testing::readBytes(out_ / "d/a"), "alpha");
  }
}

// The first time set is the only one refused: a file's, since files get theirs as they are
// written and folders theirs after the walk.
TEST_F(Times, OnlyThePathWhoseTimeWasRefusedIsReported) {
  const builder::PackagePlan package =
      conWith({stamped(directory("d"), kFolderStamp), stamped(file("a", "alpha", 0), kFileStamp)});
  for (const WalkCase& walk : kWalks) {
    SCOPED_TRACE(walk.what);
    fs::remove_all(out_);
    const platform::InjectedFaults faults(
        {{.calls = {IoCall::SetTime}, .fault = platform::ioError()}});
    const ExtractResult result = testing::extractResult(
        package, out_.string(), {.workers = walk.workers, .setTimes = true}, walk.walk);
    EXPECT_EQ(result.timesNotSet,
              (std::vector<TimeNotSet>{{1, out_.string() + testing::native("/d/a")}}));
    EXPECT_EQ(timeOf("d"), stampSeconds(kFolderStamp));
  }
}

// A folder that stood there before the run but whose time could not be read then is not touched
// (its time is the one the walk's write into it left) and is reported as a time not set; the
// folders the run made, whose time there was nothing to read of, get their stamps.
TEST_F(Times, AFolderWhoseOldTimeCannotBeReadIsLeftAsTheWalkLeavesItAndReported) {
  for (const WalkCase& walk : kWalks) {
    SCOPED_TRACE(walk.what);
    fs::remove_all(out_);
    fs::create_directories(out_ / "old");
    const std::array<std::string_view, 1> old = {"old"};
    EXPECT_EQ(platform::OutputTree(out_).setFolderModified(old, kOldFolderTime),
              platform::FolderTimeSet::Set);
    const std::int64_t before = secondsNow();
    const platform::InjectedFaults faults({{.calls = {IoCall::ReadTime},
                                            .fault = platform::ioError(),
                                            .count = platform::kEveryUse}});
    const ExtractResult result = testing::extractResult(
        stampedPackage(), out_.string(), {.workers = walk.workers, .setTimes = true}, walk.walk);
    EXPECT_EQ(faults.applied(), 1u) << "only the folder there before the run is asked";
    EXPECT_EQ(result.status, ExtractStatus::Extracted);
    EXPECT_EQ(result.timesNotSet,
              (std::vector<TimeNotSet>{{5, out_.string() + testing::native("/old")}}));
    EXPECT_GE(timeOf("old"), before - 2) << "neither its old time nor its stamp";
    EXPECT_EQ(timeOf("old/inside"), stampSeconds(kFileStamp));
    EXPECT_EQ(timeOf("d"), stampSeconds(kFolderStamp));
    EXPECT_EQ(timeOf("twice"), stampSeconds(kLastWrite));
  }
}

// A walk that stops gives times to what it handled before the stop, and none after it.
TEST_F(Times, AWalkThatStopsGivesTimesOnlyToTheEntriesBeforeTheStop) {
  const builder::PackagePlan package = conWith({
      stamped(directory("d"), kFolderStamp),       // 0
      stamped(file("a", "alpha", 0), kFileStamp),  // 1
      stamped(directory(".."), kFolderStamp),      // 2: unsafe, the walk ends
      stamped(directory("later"), kFolderStamp),   // 3
  });
  for (const WalkCase& walk : kWalks) {
    SCOPED_TRACE(walk.what);
    fs::remove_all(out_);
    const ExtractResult result = testing::extractResult(
        package, out_.string(), {.workers = walk.workers, .setTimes = true}, walk.walk);
    EXPECT_EQ(result.status, ExtractStatus::Failed);
    EXPECT_EQ(timeOf("d"), stampSeconds(kFolderStamp));
    EXPECT_EQ(timeOf("d/a"), stampSeconds(kFileStamp));
    EXPECT_FALSE(fs::exists(out_ / "later"));
  }
}

}  // namespace
}  // namespace zelk
