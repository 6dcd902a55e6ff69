// Calls refused by the kernel itself, on purpose, with strace's fault injection: what the output
// tree does to a path that already holds a file, the hint that places a large file's space, the
// questions that decide how a run is split into kernel copies, and the threads of the writers. Each
// refusal ends in the walk's own line and status, and nothing outside the output folder changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "platform/cpu_count.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Large enough for its space to be placed ahead.
const std::string kBig = builder::patternBytes(std::size_t{2} << 20, 7);

// Debian's strace, which scripts/install-deps installs.
constexpr const char* kStrace = "/usr/bin/strace";

enum class AtThePath { Nothing, OneLink, LinkToOutside };

TEST(InjectedFailures, EachRefusedCallEndsInItsLineAndStatus) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << kStrace << " is not installed";
  const testing::ProcessResult probe =
      testing::runProcess(kStrace, {"-o", "/dev/null", "/bin/true"});
  if (probe.status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  if (testing::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";

  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {builder::file("big.bin", kBig), builder::file("small.txt", "small\n")};
  struct Case {
    const char* what;
    const char* inject;
    AtThePath atThePath;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {"removing a name with several links", "unlinkat:error=EACCES", AtThePath::LinkToOutside,
       "can't write out/big.bin\n", 1},
      {"emptying a file with one link", "ftruncate:error=EIO", AtThePath::OneLink,
       "can't write out/big.bin\n", 1},
      {"placing a large file's space, refused", "fallocate:error=ENOSPC", AtThePath::Nothing, "",
       0},
      // Where the output file stands and what holds it only decide how a run is split into
      // copies: refused, the run is copied whole.
      {"asking where the output file stands, refused", "lseek:error=EIO", AtThePath::Nothing, "",
       0},
      {"asking what holds the output file, refused", "fstatfs:error=EIO", AtThePath::Nothing, "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir dir;
    testing::writePackage(dir / "pkg.con", plan);
    fs::create_directories(dir / "out");
    testing::writeBytes(dir / "outside.bin", {'k', 'e', 'e', 'p'});
    if (c.atThePath == AtThePath::OneLink) {
      testing::writeBytes(dir / "out" / "big.bin", {'o', 'l', 'd'});
    } else if (c.atThePath == AtThePath::LinkToOutside) {
      fs::create_hard_link(dir / "outside.bin", dir / "out" / "big.bin");
    }
    testing::ProcessOptions options;
    options.workingDirectory = dir.path();
    const testing::ProcessResult result = testing::runProcess(
        kStrace,
        {"-f", "-o", (dir / "trace").string(), "-e", std::string("inject=") + c.inject,
         testing::toolPath(), "pkg.con", "out"},
        options);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(testing::readBytes(dir / "outside.bin"), "keep");
    // The refusal reached the tool: a call it never made would prove nothing.
    EXPECT_NE(testing::readBytes(dir / "trace").find("(INJECTED)"), std::string::npos);
    if (c.status == 0) {
      EXPECT_EQ(testing::readTree(dir / "out"),
                (Tree{{"big.bin", kBig}, {"small.txt", "small\n"}}));
    }
  }
}

// Threads the kernel will not create: the writers that did start, or the run's own thread alone,
// write every file, and the run is the one it would have been.
TEST(InjectedFailures, ThreadsTheKernelRefusesLeaveTheWorkToThoseThereAre) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << kStrace << " is not installed";
  const testing::ProcessResult probe =
      testing::runProcess(kStrace, {"-o", "/dev/null", "/bin/true"});
  if (probe.status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  if (testing::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
  if (platform::usableCpuCount() < 2) GTEST_SKIP() << "one processor: the run starts no thread";

  builder::PackagePlan plan = builder::conPackage();
  Tree expected;
  for (int folder = 0; folder < 4; ++folder) {
    const std::string name = "d" + std::to_string(folder);
    plan.entries.push_back(builder::directory(name));
    expected[name] = "<dir>";
    const auto parent = static_cast<std::int16_t>(plan.entries.size() - 1);
    for (int i = 0; i < 3; ++i) {
      const std::string contents = name + " file " + std::to_string(i);
      plan.entries.push_back(builder::file("f" + std::to_string(i), contents, parent));
      expected[name + "/f" + std::to_string(i)] = contents;
    }
  }
  for (const char* when : {"2+", "1+"}) {
    SCOPED_TRACE(std::string("clone refused from call ") + when);
    const testing::TempDir dir;
    testing::writePackage(dir / "pkg.con", plan);
    testing::ProcessOptions options;
    options.workingDirectory = dir.path();
    const testing::ProcessResult result =
        testing::runProcess(kStrace,
                            {"-f", "-o", (dir / "trace").string(), "-e",
                             std::string("inject=clone,clone3:error=EAGAIN:when=") + when,
                             testing::toolPath(), "pkg.con", "out"},
                            options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::readTree(dir / "out"), expected);
    EXPECT_NE(testing::readBytes(dir / "trace").find("(INJECTED)"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelk
