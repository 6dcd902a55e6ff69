// `zelk extract --times`: the lines and statuses of a run whose times are set or refused, with the
// parallel walk and the one-by-one walk, which must agree; the package is made by the builder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
      // The closing line only for a run that set every time.
      EXPECT_EQ(result.out, "Title 4D5307E6, 3 entries\n" +
                                (c.status == 0 ? "Extracted to " + out.string() + "\n" : ""));
      const fs::path turned = out / "d" / fs::path(u8"a\u202E");
      EXPECT_EQ(testing::readBytes(turned), "alpha");
      EXPECT_EQ(modifiedSeconds(out / "d") == kStampSeconds, c.stamped);
      EXPECT_EQ(modifiedSeconds(turned) == kStampSeconds, c.stamped);
    }
  }
}

}  // namespace
}  // namespace zelk
