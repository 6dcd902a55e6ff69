// Mount points beneath the output folder are never crossed: a file or a folder bound over a path
// of the tree, as anyone who can write into the output folder may in a namespace of their own,
// is `can't write` like a link, and what is mounted there keeps its bytes, with openat2 and in
// the kernel's stead where it has none. The output folder itself may be a mount point.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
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

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kStrace = "/usr/bin/strace";  // Debian's, which scripts/install-deps installs
constexpr const char* kTitle = "Title 4D5307E6, 3 entries\n";

builder::PackagePlan mountedTree() {
  builder::PackagePlan plan = builder::livePackage();
  plan.entries = {file("readme.txt", "from the package\n"), directory("dir"),
                  file("inner.txt", "inner, from the package\n", 1)};
  return plan;
}

const Tree kMountedTree = {{"readme.txt", "from the package\n"},
                           {"dir", "<dir>"},
                           {"dir/inner.txt", "inner, from the package\n"}};

// `command` in a new user and mount namespace, with `source` bound over `target` first: the mount
// is the namespace's own and goes with it when the run ends, so nothing is left to unmount.
testing::ProcessResult runBound(const fs::path& source, const fs::path& target,
                                const std::vector<std::string>& command,
                                const testing::ProcessOptions& options) {
  std::vector<std::string> args = {
      "-Urm",         "sh",
      "-c",           "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
      "sh",           source.string(),
      target.string()};
  args.insert(args.end(), command.begin(), command.end());
  return testing::runProcess(kUnshare, args, options);
}

// Why a bind mount cannot be made here, if it cannot: namespaces refused, or no unshare at all.
std::optional<std::string> noBindMounts(const fs::path& folder) {
  if (!fs::exists(kUnshare)) return std::string(kUnshare) + " is not installed";
  const testing::ProcessResult probe = runBound(folder, folder, {"true"}, {});
  if (probe.status != 0) return "no user and mount namespace here: " + probe.err;
  return std::nullopt;
}

// Why strace cannot stand in for a kernel without openat2 here, if it cannot.
std::optional<std::string> noStrace(const fs::path& folder) {
  if (!fs::exists(kStrace)) return std::string(kStrace) + " is not installed";
  if (testing::kUnderSanitizer) return std::string("LeakSanitizer does not work under ptrace");
  const testing::ProcessResult probe =
      runBound(folder, folder, {kStrace, "-o", "/dev/null", "true"}, {});
  if (probe.status != 0) return "strace cannot trace in a namespace here: " + probe.err;
  return std::nullopt;
}

struct Kernel {
  const char* what;
  std::vector<std::string> before;  // what the tool is started under
};

struct Mount {
  const char* what;
  bool folder;         // a folder is bound, else a file
  std::string target;  // beneath the run's folder
  std::string err;     // empty: the run extracts
};

// Each mount of the table under the tool started by `kernel.before`.
void expectNoMountCrossed(const Kernel& kernel) {
  const std::vector<Mount> mounts = {
      {"a file bound over a file's path", false, "out/readme.txt", "can't write out/readme.txt\n"},
      {"a folder bound over a folder's path", true, "out/dir", "can't write out/dir/inner.txt\n"},
      {"a file bound over a file's path in a folder", false, "out/dir/inner.txt",
       "can't write out/dir/inner.txt\n"},
      {"the output folder itself bound", true, "out", ""},
  };
  for (const Mount& mount : mounts) {
    SCOPED_TRACE(std::string(mount.what) + ", openat2 answering " + kernel.what);
    const testing::TempDir dir;
    testing::writePackage(dir / "pkg.con", mountedTree());
    fs::create_directories(dir / "out" / "dir");
    const fs::path victim = dir / "victim";
    if (mount.folder) {
      fs::create_directory(victim);
      testing::writeBytes(victim / "own.txt", {'o', 'w', 'n'});
    } else {
      testing::writeBytes(victim, {'k', 'e', 'e', 'p'});
      testing::writeBytes(dir / mount.target, {});
    }
    std::vector<std::string> command = kernel.before;
    command.insert(command.end(), {testing::toolPath(), "pkg.con", "out"});
    testing::ProcessOptions options;
    options.workingDirectory = dir.path();
    const testing::ProcessResult result = runBound(victim, dir / mount.target, command, options);
    EXPECT_EQ(result.err, mount.err);
    EXPECT_EQ(result.status, mount.err.empty() ? 0 : 1);
    if (mount.err.empty()) {
      EXPECT_EQ(result.out, std::string(kTitle) + "Extracted to out\n");
      Tree expected = kMountedTree;
      expected["own.txt"] = "own";
      EXPECT_EQ(testing::readTree(victim), expected);
    } else if (mount.folder) {
      EXPECT_EQ(testing::readTree(victim), (Tree{{"own.txt", "own"}}));
    } else {
      EXPECT_EQ(testing::readBytes(victim), "keep");
    }
  }
}

TEST(MountPoint, BoundFilesAndFoldersAreNotCrossed) {
  const testing::TempDir probe;
  if (const std::optional<std::string> reason = noBindMounts(probe.path())) {
    GTEST_SKIP() << *reason;
  }
  expectNoMountCrossed({"as the kernel has it", {}});
}

// strace makes every openat2 answer as a kernel without it (ENOSYS) or a container filter that
// does not know it (EPERM) would.
TEST(MountPoint, BoundFilesAndFoldersAreNotCrossedWithoutOpenat2) {
  const testing::TempDir probe;
  if (const std::optional<std::string> reason = noBindMounts(probe.path())) {
    GTEST_SKIP() << *reason;
  }
  if (const std::optional<std::string> reason = noStrace(probe.path())) GTEST_SKIP() << *reason;
  for (const char* error : {"ENOSYS", "EPERM"}) {
    expectNoMountCrossed(
        {error,
         {kStrace, "-f", "-o", "/dev/null", "-e", std::string("inject=openat2:error=") + error}});
  }
}

// In-process, through the seam, a kernel or a container filter without openat2: every name is
// opened with openat and its mount compared with its folder's, and the tree is the same.
// An EPERM that openat2 itself gives where it is there is a refusal like any other.
TEST(MountPoint, WithoutOpenat2MountsAreComparedAndTheTreeIsTheSame) {
  struct Case {
    const char* what;
    FaultRule openat2;
    FaultRule statx;
    std::string err;
  };
  const FaultRule asked{.calls = {IoCall::AskMount}, .count = kEveryUse};
  const FaultRule notAnswered{
      .calls = {IoCall::AskMount}, .fault = {.error = ENOSYS}, .count = kEveryUse};
  const std::vector<Case> cases = {
      {"openat2 missing (ENOSYS)",
       {.calls = {IoCall::OpenNoCrossing}, .fault = {.error = ENOSYS}, .count = kEveryUse},
       asked,
       ""},
      {"openat2 refused by a filter (EPERM), also when asked whether it is there",
       {.calls = {IoCall::OpenNoCrossing}, .fault = {.error = EPERM}, .count = kEveryUse},
       asked,
       ""},
      {"openat2 missing and no mount ids either: the run goes on",
       {.calls = {IoCall::OpenNoCrossing}, .fault = {.error = ENOSYS}, .count = kEveryUse},
       notAnswered,
       ""},
      // The second name's open: openat2 is there when asked, so the open was refused.
      {"EPERM from openat2 that is there",
       {.calls = {IoCall::OpenNoCrossing}, .fault = {.error = EPERM}, .first = 2},
       asked,
       "can't write "},
  };
  for (const unsigned workers : {1u, 8u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(workers) + " writers");
      const testing::TempDir dir;
      builder::PackagePlan plan = builder::livePackage();
      plan.entries = {file("a", "alpha\n"), file("b", "bravo\n")};
      testing::writePackage(dir / "pkg.con", plan);
      RunOptions options;
      options.workers = workers;
      const testing::RefusedRun result = testing::runRefusing(
          {(dir / "pkg.con").string(), (dir / "out").string()}, {c.openat2, c.statx}, options);
      EXPECT_GE(result.applied[0], 1u);
      if (!c.err.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.applied[1], 0u) << "mount ids asked although openat2 is there";
        // With several writers either name's open may be the second.
        EXPECT_TRUE(result.err == c.err + (dir / "out" / "b").string() + "\n" ||
                    (workers > 1 && result.err == c.err + (dir / "out" / "a").string() + "\n"))
            << result.err;
        continue;
      }
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_GE(result.applied[1], 2u) << "no mount compared";
      EXPECT_EQ(testing::readTree(dir / "out"), (Tree{{"a", "alpha\n"}, {"b", "bravo\n"}}));
    }
  }
}

}  // namespace
}  // namespace zelk
