// A thread the system will not start, refused on purpose with strace's fault injection: the
// progress line's, or a writer's. The run goes on with the threads it has, to the same tree,
// lines and status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Debian's strace, which scripts/install-deps installs.
constexpr const char* kStrace = "/usr/bin/strace";

TEST(RefusedThreads, TheRunGoesOnWithTheThreadsItHas) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << kStrace << " is not installed";
  const testing::ProcessResult probe =
      testing::runProcess(kStrace, {"-o", "/dev/null", "/bin/true"});
  if (probe.status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  if (testing::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' runtime starts threads of its own";

  // Files in ten folders: as many writers as the processors allow, up to the most there are.
  builder::PackagePlan plan = builder::conPackage();
  for (int folder = 0; folder < 10; ++folder) {
    plan.entries.push_back(builder::directory("d" + std::to_string(folder)));
  }
  for (int i = 0; i < 100; ++i) {
    plan.entries.push_back(builder::file("f" + std::to_string(i),
                                         builder::patternBytes(100, static_cast<std::uint32_t>(i)),
                                         static_cast<std::int16_t>(i % 10)));
  }
  const testing::TempDir reference;
  testing::writePackage(reference / "pkg.con", plan);
  const testing::ProcessResult expected =
      testing::runTool({(reference / "pkg.con").string(), (reference / "out").string()});
  ASSERT_EQ(expected.status, 0);

  struct Case {
    const char* what;
    bool onATerminal;  // the progress line's thread is the first one started
    int refused;       // which start of a thread is refused
    unsigned needs;    // processors the run needs for that many starts
  };
  // Rows in the order of what they need, so that a machine short of processors skips the rest.
  const std::vector<Case> cases = {
      {"the progress line's thread", true, 1, 1},
      {"the first writer thread", false, 1, 2},
      {"the third writer thread", false, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir dir;
    testing::writePackage(dir / "pkg.con", plan);
    testing::ProcessOptions options;
    options.workingDirectory = dir.path();
    options.standardErrorOnTerminal = c.onATerminal;
    const testing::ProcessResult result =
        testing::runProcess(kStrace,
                            {"-f", "-o", (dir / "trace").string(), "-e",
                             "inject=clone3:error=EAGAIN:when=" + std::to_string(c.refused),
                             testing::toolPath(), "pkg.con", "out"},
                            options);
    if (testing::readBytes(dir / "trace").find("(INJECTED)") == std::string::npos) {
      GTEST_SKIP() << "no thread to refuse: the run needs " << c.needs << " processors";
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "Title 4D5307E6, 110 entries\nExtracted to out\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::readTree(dir / "out"), testing::readTree(reference / "out"));
  }
}

}  // namespace
}  // namespace zelk
