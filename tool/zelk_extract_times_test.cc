// `zelk extract --times`: the lines and statuses of a run whose times are set or refused, with the
// parallel walk and the one-by-one walk, which must agree; the package is made by the builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "extract/extract_walk.h"
#include "platform/injected_faults.h"
#include "tests/support/test_support.h"
#include "tool/zelk_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using platform::IoCall;

const std::uint32_t kStamp = builder::packedTime(2009, 7, 4, 8, 15, 30);
constexpr std::int64_t kStampSeconds = 1'246'695'330;

builder::PackagePlan timesPackage() {
  builder::PackagePlan plan = builder::conPackage();
  plan.header.titleId = 0x4D5307E6;
  // A name a terminal would turn around (U+202E), to show the line made safe as every other.
  plan.entries = {directory("d"), file("a\xE2\x80\xAE", "alpha", 0), file("b", "bravo")};
  for (builder::EntryPlan& entry : plan.entries) entry.updated = kStamp;
  return plan;
}

struct TimesCase {
  std::string what;
  std::vector<std::string> options;
  bool refused = false;  // every time the system is asked to set
  TextShown shown = TextShown::AsStored;
  std::string err;  // with OUT for the output folder
  int status = 0;
  bool stamped = false;  // the files and the folder hold the stamp's time
};

std::int64_t modifiedSeconds(const fs::path& path) {
  const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  return std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
}

std::string withFolder(std::string text, const std::string& folder) {
  for (std::size_t at = text.find("OUT"); at != std::string::npos; at = text.find("OUT", at)) {
    text.replace(at, 3, folder);
    at += folder.size();
  }
  return text;
}

TEST(ZelkExtractTimes, LinesStatusesAndTimesAgreeInBothWalks) {
  const std::string sep = fs::path("/").make_preferred().string();
  const std::vector<TimesCase> cases = {
      {"without --times", {}, false, TextShown::AsStored, "", 0, false},
      {"--times", {"--times"}, false, TextShown::AsStored, "", 0, true},
      {"--times with a member", {"--times"}, false, TextShown::AsStored, "", 0, true},
      {"--times refused",
       {"--times"},
       true,
       TextShown::AsStored,
       "can't set time: OUT" + sep + "d\ncan't set time: OUT" + sep + "d" + sep +
           "a\xE2\x80\xAE\ncan't set time: OUT" + sep + "b\n",
       1,
       false},
      {"--times refused, on a terminal",
       {"--times"},
       true,
       TextShown::ControlBytesEscaped,
       "can't set time: OUT" + sep + "d\ncan't set time: OUT" + sep + "d" + sep +
           "a\\xE2\\x80\\xAE\ncan't set time: OUT" + sep + "b\n",
       1,
       false},
      {"--times --keep-going refused: the count comes first and the run fails",
       {"--times", "--keep-going"},
       true,
       TextShown::AsStored,
       "can't set time: OUT" + sep + "d\ncan't set time: OUT" + sep + "d" + sep +
           "a\xE2\x80\xAE\ncan't set time: OUT" + sep + "b\n",
       1,
       false},
      {"--times with -O, which writes nothing to disk",
       {"--times", "-O"},
       true,
       TextShown::AsStored,
       "",
       0,
       false},
  };
  const testing::TempDir dir;
  testing::writePackage(dir / "times.con", timesPackage());
  const std::string package = (dir / "times.con").string();
  for (const TimesCase& c : cases) {
    for (const auto walk : {&extractEntries, &extractEntriesInTableOrder}) {
      SCOPED_TRACE(c.what + (walk == &extractEntries ? ", in parallel" : ", one by one"));
      const fs::path out = dir / "out";
      fs::remove_all(out);
      std::vector<std::string> args = {"extract"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(package);
      const bool toStandardOutput = !c.options.empty() && c.options.back() == "-O";
      if (!toStandardOutput) args.push_back(out.string());
      if (c.what == "--times with a member") args.push_back("d");
      ZelkOptions options{.errShown = c.shown};
      options.extract.workers = 4;
      options.extract.walk = walk;
      const platform::InjectedFaults faults({{.calls = {IoCall::SetTime},
                                              .fault = platform::accessDenied(),
                                              .count = c.refused ? platform::kEveryUse : 0}});
      const testing::ZelkResult result = testing::runZelkWith(args, options);
      EXPECT_EQ(result.err, withFolder(c.err, out.string()));
      EXPECT_EQ(result.status, c.status);
      if (toStandardOutput) {
        EXPECT_EQ(result.out, "alphabravo");
        EXPECT_FALSE(fs::exists(out));
        continue;
      }
      // The closing line only for a run that set every time; a run that goes on counts the
      // entries it wrote whatever their times.
      const bool keptGoing = std::ranges::find(c.options, "--keep-going") != c.options.end();
      const std::string closing = keptGoing ? "Extracted 3 of 3 entries to " + out.string() + "\n"
                                  : c.status == 0 ? "Extracted to " + out.string() + "\n"
                                                  : "";
      EXPECT_EQ(result.out, "Title 4D5307E6, 3 entries\n" + closing);
      const fs::path turned = out / "d" / fs::path(u8"a\u202E");
      EXPECT_EQ(testing::readBytes(turned), "alpha");
      EXPECT_EQ(modifiedSeconds(out / "d") == kStampSeconds, c.stamped);
      EXPECT_EQ(modifiedSeconds(turned) == kStampSeconds, c.stamped);
    }
  }
}

// Two entries write the file b; the time of the last is the one left there.
builder::PackagePlan twicePackage() {
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {file("b", "first"), directory("d"), file("b", "last")};
  for (builder::EntryPlan& entry : plan.entries) entry.updated = kStamp;
  return plan;
}

struct JsonTimesCase {
  std::string what;
  std::vector<std::string> options;
  std::string package = "times.con";
  std::optional<IoCall> refused{};  // every use of it, if any
  bool folderThere = false;         // d stands in the output folder before the run
  // The records, OUT for the output folder and SEP for the separator, as JSON strings hold them.
  std::vector<std::string> records{};
  int status = 0;
};

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// With --json a time not set is told in the record of the entry that set it last, as its line
// would be, and the run fails in the last record and in its status, whichever walk writes.
TEST(ZelkExtractTimes, JsonRecordsTellATimeNotSetAndTheRunFails) {
  const std::string d = R"({"path":"d/","kind":"folder","size":0,"outcome":"folder")";
  const std::string a = R"({"path":"d/a)"
                        "\u202E"
                        R"(","kind":"file","size":5,"outcome":"written")";
  const std::string b = R"({"path":"b","kind":"file","size":5,"outcome":"written")";
  const std::string dLine = R"(,"time_line":"can't set time: OUTSEPd"})";
  const std::string aLine = R"(,"time_line":"can't set time: OUTSEPdSEPa)"
                            "\u202E"
                            R"("})";
  const std::string bLine = R"(,"time_line":"can't set time: OUTSEPb"})";
  const std::string failed = R"({"extracted":3,"entries":3,"status":1})";
  const std::vector<JsonTimesCase> cases = {
      {"every time set",
       {"--times"},
       "times.con",
       {},
       false,
       {d + "}", a + "}", b + "}", R"({"extracted":3,"entries":3,"status":0})"},
       0},
      {"every time refused",
       {"--times"},
       "times.con",
       IoCall::SetTime,
       false,
       {d + dLine, a + aLine, b + bLine, failed},
       1},
      {"every time refused, going on past failures",
       {"--times", "--keep-going"},
       "times.con",
       IoCall::SetTime,
       false,
       {d + dLine, a + aLine, b + bLine, failed},
       1},
      {"refused without --times, which sets none",
       {},
       "times.con",
       IoCall::SetTime,
       false,
       {d + "}", a + "}", b + "}", R"({"extracted":3,"entries":3,"status":0})"},
       0},
      {"the old time of a folder there unread",
       {"--times"},
       "times.con",
       IoCall::ReadTime,
       true,
       {d + dLine, a + "}", b + "}", failed},
       1},
      {"the old time of a folder there read",
       {"--times"},
       "times.con",
       {},
       true,
       {d + "}", a + "}", b + "}", R"({"extracted":3,"entries":3,"status":0})"},
       0},
      {"a path two entries write, in the record of the last",
       {"--times"},
       "twice.con",
       IoCall::SetTime,
       false,
       {R"({"path":"b","kind":"file","size":5,"outcome":"written"})", d + dLine,
        R"({"path":"b","kind":"file","size":4,"outcome":"written")" + bLine, failed},
       1},
  };
  const testing::TempDir dir;
  testing::writePackage(dir / "times.con", timesPackage());
  testing::writePackage(dir / "twice.con", twicePackage());
  const fs::path out = dir / "out";
  const std::string folder = testing::jsonEscaped(out.string());
  const std::string sep = testing::jsonEscaped(fs::path("/").make_preferred().string());
  for (const JsonTimesCase& c : cases) {
    for (const auto walk : {&extractEntries, &extractEntriesInTableOrder}) {
      SCOPED_TRACE(c.what + (walk == &extractEntries ? ", in parallel" : ", one by one"));
      fs::remove_all(out);
      if (c.folderThere) fs::create_directories(out / "d");
      std::vector<std::string> args = {"extract", "--json"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back((dir / c.package).string());
      args.push_back(out.string());
      ZelkOptions options;
      options.extract.workers = 4;
      options.extract.walk = walk;
      const platform::InjectedFaults faults({{.calls = {c.refused.value_or(IoCall::SetTime)},
                                              .fault = platform::accessDenied(),
                                              .count = c.refused ? platform::kEveryUse : 0}});
      const testing::ZelkResult result = testing::runZelkWith(args, options);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, c.status);
      std::vector<std::string> expected(c.records.size());
      std::ranges::transform(c.records, expected.begin(), [&](const std::string& record) {
        return replacedAll(withFolder(record, folder), "SEP", sep);
      });
      EXPECT_EQ(testing::parsedLines(result.out), testing::expectedLines(expected));
    }
  }
}

// Without --json the folder whose old time could not be read has the line of a time not set, the
// run has no closing line, and the folder keeps neither its old time nor the stamp.
TEST(ZelkExtractTimes, AFolderThereWhoseTimeCannotBeReadHasItsLine) {
  const testing::TempDir dir;
  testing::writePackage(dir / "times.con", timesPackage());
  const fs::path out = dir / "out";
  for (const auto walk : {&extractEntries, &extractEntriesInTableOrder}) {
    SCOPED_TRACE(walk == &extractEntries ? "in parallel" : "one by one");
    fs::remove_all(out);
    fs::create_directories(out / "d");
    ZelkOptions options;
    options.extract.workers = 4;
    options.extract.walk = walk;
    const platform::InjectedFaults faults({{.calls = {IoCall::ReadTime},
                                            .fault = platform::ioError(),
                                            .count = platform::kEveryUse}});
    const testing::ZelkResult result = testing::runZelkWith(
        {"extract", "--times", (dir / "times.con").string(), out.string()}, options);
    EXPECT_EQ(result.err, "can't set time: " + (out / "d").string() + "\n");
    EXPECT_EQ(result.out, "Title 4D5307E6, 3 entries\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(modifiedSeconds(out / "d"), kStampSeconds);
    EXPECT_EQ(modifiedSeconds(out / "d" / fs::path(u8"a\u202E")), kStampSeconds);
    EXPECT_EQ(modifiedSeconds(out / "b"), kStampSeconds);
  }
}

}  // namespace
}  // namespace zelk
