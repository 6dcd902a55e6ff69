// The machine refusing the calls of the platform layer, on both platforms: each refusal made on
// purpose at the use the test chooses (platform/injected_faults.h), and each run, in-process,
// ending in the line and status the refusal calls for, or in the tree and lines of a run that
// met none where the refusal only costs a retry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "platform/injected_faults.h"
#include "tests/support/refused_run.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using platform::FaultRule;
using platform::IoCall;
using platform::kEveryUse;
using Tree = std::map<std::string, std::string>;

constexpr const char* kTitle = "Title 4D5307E6, 4 entries\n";

// A folder with a file in it, a file beside it, and one large enough to be copied by the kernel.
builder::PackagePlan treePackage() {
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {directory("d"), file("f", "in d\n", 0), file("g", "beside\n"),
                  file("big", builder::patternBytes(std::size_t{300} * builder::kBlock, 5))};
  return plan;
}

Tree treeOf(const builder::PackagePlan& plan) {
  Tree tree;
  for (const builder::EntryPlan& entry : plan.entries) {
    const std::string path = entry.parentIndex < 0 ? entry.name : "d/" + entry.name;
    tree[path] = entry.isDirectory ? "<dir>" : entry.contents;
  }
  return tree;
}

class RefusedCall : public ::testing::Test {
 protected:
  RefusedCall() { testing::writePackage(package(), treePackage()); }

  fs::path package() const { return dir_ / "pkg.con"; }
  fs::path out() const { return dir_ / "out"; }
  // How the tool shows the output path of `name`, beneath `out`.
  std::string shown(const fs::path& name) const { return (out() / name).string(); }

  testing::RefusedRun runWith(std::vector<FaultRule> rules, unsigned workers = 1) {
    RunOptions options;
    options.workers = workers;
    return testing::runRefusing({package().string(), out().string()}, std::move(rules), options);
  }

  std::string extractedLine() const { return "Extracted to " + out().string() + "\n"; }

  testing::TempDir dir_;
};

// A refusal that the call's own loop or the tree's one more try takes in its stride: the tree,
// the lines and the status of a run that met none.
TEST_F(RefusedCall, RefusalsTakenInTheirStrideLeaveTheSameTree) {
  struct Case {
    const char* what;
    FaultRule rule;
  };
  const std::vector<Case> cases = {
      {"the output folder's open out of handles once",
       {.calls = {IoCall::OpenOutput}, .fault = platform::outOfHandles()}},
      {"a folder's open out of handles once",
       {.calls = {IoCall::OpenOutput}, .fault = platform::outOfHandles(), .first = 2}},
      {"a file's open out of handles once",
       {.calls = {IoCall::OpenOutput}, .fault = platform::outOfHandles(), .first = 3}},
      {"every write short of what it was given",
       {.calls = {IoCall::Write}, .fault = platform::shortCount(1000), .count = kEveryUse}},
      {"a thread refused", {.calls = {IoCall::StartThread}}},
      {"every thread refused", {.calls = {IoCall::StartThread}, .count = kEveryUse}},
  };
  const Tree expected = treeOf(treePackage());
  for (const unsigned workers : {1u, 8u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(workers) + " writers");
      fs::remove_all(out());
      const testing::RefusedRun result = runWith({c.rule}, workers);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, kTitle + extractedLine());
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(testing::readTree(out()), expected);
      // With one writer no thread is started for the pool.
      if (workers > 1 || c.rule.calls.front() != IoCall::StartThread) {
        EXPECT_GE(result.applied.front(), 1u);
      }
    }
  }
}

// A refusal that ends the run: the line of the first entry that it stopped, status 1.
TEST_F(RefusedCall, RefusalsThatStopTheRunEndInTheirLine) {
  struct Case {
    const char* what;
    std::vector<FaultRule> rules;
    std::string err;
  };
  const std::string packageText = package().string();
  const std::uint64_t table = builder::PackageBuilder(treePackage().header).dataBlockOffset(0);
  const std::vector<Case> cases = {
      {"the package's open refused",
       {{.calls = {IoCall::OpenPackage}, .fault = platform::accessDenied()}},
       "can't open " + packageText + "\n"},
      // A read that fails is taken as the end of the file: the header is as short as what came.
      {"the header's read failing",
       {{.calls = {IoCall::ReadAt}, .fault = platform::ioError()}},
       packageText + ": file too small\n"},
      {"the file table's read failing",
       {{.calls = {IoCall::ReadAt},
         .fault = platform::ioError(),
         .touching = platform::PackageSpan{table, table + builder::kBlock}}},
       packageText + ": bad file table\n"},
      {"every open beneath the output folder out of handles, also after handing them back",
       {{.calls = {IoCall::OpenOutput},
         .fault = platform::outOfHandles(),
         .first = 2,
         .count = kEveryUse}},
       "can't write " + shown(fs::path("d") / "f") + "\n"},
      {"the output folder's own making refused",
       {{.calls = {IoCall::MakeFolder}, .fault = platform::accessDenied(), .count = kEveryUse}},
       "can't write " + shown(fs::path("d") / "f") + "\n"},
      // Every write, since which file's write comes first depends on the writers.
      {"writes refused by a full disk",
       {{.calls = {IoCall::Write}, .fault = platform::diskFull(), .count = kEveryUse}},
       "can't write " + shown(fs::path("d") / "f") + "\n"},
      {"writes that take nothing",
       {{.calls = {IoCall::Write}, .fault = platform::shortCount(0), .count = kEveryUse}},
       "can't write " + shown(fs::path("d") / "f") + "\n"},
      {"writes failing with an I/O error",
       {{.calls = {IoCall::Write}, .fault = platform::ioError(), .count = kEveryUse}},
       "can't write " + shown(fs::path("d") / "f") + "\n"},
      // A failed file is cut back to what was written; refused, the failure stays the write's.
      {"writes refused, and cutting the file back to what was written refused too",
       {{.calls = {IoCall::Write}, .fault = platform::diskFull(), .count = kEveryUse},
        {.calls = {IoCall::CutBack}, .fault = platform::ioError(), .count = kEveryUse}},
       "can't write " + shown(fs::path("d") / "f") + "\n"},
      // Network and FUSE file systems may report a failed write only when the file is closed.
      {"closes failing with an I/O error",
       {{.calls = {IoCall::CloseOutput}, .fault = platform::ioError(), .count = kEveryUse}},
       "can't write " + shown(fs::path("d") / "f") + "\n"},
  };
  for (const unsigned workers : {1u, 8u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(workers) + " writers");
      fs::remove_all(out());
      const testing::RefusedRun result = runWith(c.rules, workers);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(std::ranges::all_of(result.applied, [](std::uint64_t n) { return n > 0; }));
    }
  }
}

// What stands at an output path already: looked at, opened, emptied or its name taken away,
// each refused in turn. The file is `can't write`, and the file it names keeps its bytes.
TEST_F(RefusedCall, RefusalsAtAnExistingFileAreCantWrite) {
  struct Case {
    const char* what;
    FaultRule rule;
    bool hardLinked;  // the file at the path has a second name, outside the output folder
  };
  const std::vector<Case> cases = {
      {"looking at it refused",
       {.calls = {IoCall::StatOutput}, .fault = platform::accessDenied()},
       false},
      // The output folder's, the exclusive create's, then the existing file's own.
      {"opening it refused",
       {.calls = {IoCall::OpenOutput}, .fault = platform::accessDenied(), .first = 3},
       false},
      {"emptying it refused", {.calls = {IoCall::EmptyFile}, .fault = platform::ioError()}, false},
      {"taking its name away refused",
       {.calls = {IoCall::RemoveName}, .fault = platform::accessDenied()},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    fs::create_directories(out());
    testing::writeBytes(dir_ / "outside", {'k', 'e', 'e', 'p'});
    if (c.hardLinked) {
      fs::create_hard_link(dir_ / "outside", out() / "g");
    } else {
      testing::writeBytes(out() / "g", {'o', 'l', 'd'});
    }
    // g first, so that the uses counted are g's.
    builder::PackagePlan plan = builder::conPackage();
    plan.entries = {file("g", "beside\n"), file("h", "after\n")};
    testing::writePackage(package(), plan);
    const testing::RefusedRun result = runWith({c.rule});
    EXPECT_EQ(result.err, "can't write " + shown("g") + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.applied.front(), 1u);
    EXPECT_EQ(testing::readBytes(dir_ / "outside"), "keep");
  }
}

}  // namespace
}  // namespace zelk
