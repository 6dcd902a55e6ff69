// What only POSIX calls meet: a call interrupted by a signal before it did anything (EINTR), a
// package read from a pipe, the look before an existing file is opened, the name of a file with
// several links removed, and the progress line's thread, each refused on purpose in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "platform/injected_faults.h"
#include "platform/terminal.h"
#include "tests/support/pseudo_terminal.h"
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

// Two runs of blocks, the second beginning part-way into 64 KiB of the file: each long enough for
// the kernel to copy it.
const std::string kBig = builder::patternBytes(std::size_t{200} * builder::kBlock + 9, 5);

// A folder with a file in it, a file beside it, and the big one; small enough for a pipe to hold
// whole.
builder::PackagePlan smallTree() {
  builder::PackagePlan plan = builder::livePackage();
  plan.entries = {directory("d"), file("f", "in d\n", 0), file("g", "beside\n"), file("big", kBig)};
  return plan;
}

const Tree kSmallTree = {{"d", "<dir>"}, {"d/f", "in d\n"}, {"g", "beside\n"}, {"big", kBig}};

// The package's bytes waiting whole in a pipe whose writer has gone, named by /dev/fd: the
// package is read as a stream, with the same reads in every run.
class PackagePipe {
 public:
  explicit PackagePipe(const builder::Bytes& bytes) {
    if (::pipe(ends_) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(ends_[1], F_SETPIPE_SZ, static_cast<int>(std::size_t{1} << 20));
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t put = ::write(ends_[1], bytes.data() + sent, bytes.size() - sent);
      if (put <= 0) throw std::runtime_error("the package does not fit the pipe");
      sent += static_cast<std::size_t>(put);
    }
    ::close(ends_[1]);
  }
  ~PackagePipe() { ::close(ends_[0]); }
  PackagePipe(const PackagePipe&) = delete;
  PackagePipe& operator=(const PackagePipe&) = delete;

  std::string path() const { return "/dev/fd/" + std::to_string(ends_[0]); }

 private:
  int ends_[2] = {-1, -1};
};

enum class Source { File, Pipe };

class RefusedPosixCall : public ::testing::Test {
 protected:
  fs::path out() const { return dir_ / "out"; }
  std::string cantWrite(const std::string& name) const {
    return "can't write " + (out() / name).string() + "\n";
  }

  testing::RefusedRun extract(Source source, std::vector<FaultRule> rules,
                              const builder::PackagePlan& plan = smallTree(),
                              unsigned workers = 1) {
    const builder::Bytes bytes = builder::buildPackage(plan);
    RunOptions options;
    options.workers = workers;
    if (source == Source::Pipe) {
      const PackagePipe pipe(bytes);
      return testing::runRefusing({pipe.path(), out().string()}, std::move(rules), options);
    }
    testing::writeBytes(dir_ / "pkg.con", bytes);
    return testing::runRefusing({(dir_ / "pkg.con").string(), out().string()}, std::move(rules),
                                options);
  }

  testing::TempDir dir_;
};

FaultRule interrupted(IoCall call, std::uint64_t count = 1) {
  return {.calls = {call}, .fault = {.error = EINTR}, .count = count};
}

// Each call is made again when a signal interrupted it, and the run is the one it would have been.
// The rule must have applied: a call the run never made would prove nothing.
TEST_F(RefusedPosixCall, InterruptedCallsAreMadeAgain) {
  struct Case {
    const char* what;
    Source source;
    FaultRule rule;
  };
  const std::vector<Case> cases = {
      {"openat", Source::File, interrupted(IoCall::OpenOutput, 3)},
      {"pread", Source::File, interrupted(IoCall::ReadAt, 2)},
      {"copy_file_range", Source::File, interrupted(IoCall::CopyRange)},
      {"writev through the buffer", Source::File, interrupted(IoCall::Write, 2)},
      {"read of a stream", Source::Pipe, interrupted(IoCall::ReadStream, 2)},
      {"writev from a package held in memory", Source::Pipe, interrupted(IoCall::Write, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    const testing::RefusedRun result = extract(c.source, {c.rule});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::readTree(out()), kSmallTree);
    EXPECT_EQ(result.applied.front(), c.rule.count);
  }
}

// Gather writes that take less than they were given, within a piece and across pieces: the rest
// follows, and every file holds its bytes.
TEST_F(RefusedPosixCall, ShortWritesAreWrittenOn) {
  for (const Source source : {Source::File, Source::Pipe}) {
    for (const std::uint64_t most : {1000u, builder::kBlock + 7}) {
      SCOPED_TRACE(std::to_string(most) +
                   (source == Source::Pipe ? " bytes, from memory" : " bytes, from the file"));
      fs::remove_all(out());
      const testing::RefusedRun result = extract(
          source,
          {{.calls = {IoCall::Write}, .fault = platform::shortCount(most), .count = kEveryUse}});
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(testing::readTree(out()), kSmallTree);
      EXPECT_GT(result.applied.front(), 0u);
    }
  }
}

// A stream whose read fails is as long as what came before; a write that fails from memory is
// the file's `can't write`.
TEST_F(RefusedPosixCall, AStreamThatFailsEndsInItsLine) {
  struct Case {
    const char* what;
    FaultRule rule;
    std::string err;  // after the package's own name where it begins with ':'
    int status;
  };
  const std::vector<Case> cases = {
      {"the first read",
       {.calls = {IoCall::ReadStream}, .fault = platform::ioError()},
       ": file too small\n",
       1},
      {"the read after the first block",
       {.calls = {IoCall::ReadStream}, .fault = platform::ioError(), .first = 2},
       ": bad file table\n",
       1},
      // What the pipe held has come by then: the failure is taken as its end.
      {"the read that would have met the end",
       {.calls = {IoCall::ReadStream}, .fault = platform::ioError(), .first = 3},
       "",
       0},
      {"a write from memory",
       {.calls = {IoCall::Write}, .fault = platform::diskFull(), .count = kEveryUse},
       cantWrite("d/f"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const builder::Bytes bytes = builder::buildPackage(smallTree());
    const PackagePipe pipe(bytes);
    fs::remove_all(out());
    const testing::RefusedRun result =
        testing::runRefusing({pipe.path(), out().string()}, {c.rule});
    EXPECT_EQ(result.err, c.err.starts_with(":") ? pipe.path() + c.err : c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.applied.front(), 1u);
    if (c.status == 0) {
      EXPECT_EQ(testing::readTree(out()), kSmallTree);
    }
  }
}

TEST_F(RefusedPosixCall, APackageThatCannotBeLookedAtCannotBeOpened) {
  fs::remove_all(out());
  const testing::RefusedRun result =
      extract(Source::File, {{.calls = {IoCall::StatPackage}, .fault = platform::ioError()}});
  EXPECT_EQ(result.err, "can't open " + (dir_ / "pkg.con").string() + "\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(fs::exists(out()));
}

// Questions whose refusal changes only how a run is split into kernel copies, and a folder that
// cannot be made, which its file shows.
TEST_F(RefusedPosixCall, RefusedQuestionsChangeNothingAndAMissingFolderIsItsFilesLine) {
  struct Case {
    const char* what;
    FaultRule rule;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"lseek before the first run",
       {.calls = {IoCall::AskOutput}, .fault = platform::ioError()},
       ""},
      // The second run's lseek, then its fstatfs, as it starts part-way into 64 KiB.
      {"fstatfs before the second run",
       {.calls = {IoCall::AskOutput}, .fault = platform::ioError(), .first = 3},
       ""},
      // The output folder's making first, then d's.
      {"mkdirat of a folder",
       {.calls = {IoCall::MakeFolder}, .fault = platform::accessDenied(), .first = 2},
       cantWrite("d/f")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    const testing::RefusedRun result = extract(Source::File, {c.rule});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(result.applied.front(), 1u);
    if (c.err.empty()) {
      EXPECT_EQ(testing::readTree(out()), kSmallTree);
    }
  }
}

// A file with several links at the path is replaced: its name removed, then a new file created
// exclusively in its place. A name that is gone by then is fine; one that is there again, or a
// create refused, is `can't write`. The other name keeps its bytes whatever happens.
TEST_F(RefusedPosixCall, ReplacingAFileWithSeveralLinks) {
  struct Case {
    const char* what;
    FaultRule rule;
    std::string err;
  };
  const fs::path atThePath = out() / "g";
  const std::vector<Case> cases = {
      {"unlinkat finding the name gone already",
       {.calls = {IoCall::RemoveName}, .before = [&] { fs::remove(atThePath); }},
       ""},
      {"unlinkat saying ENOENT while the name is there",
       {.calls = {IoCall::RemoveName}, .fault = {.error = ENOENT}},
       cantWrite("g")},
      // The output folder's, the exclusive create's, the existing file's, then the new file's.
      {"the new file's create refused",
       {.calls = {IoCall::OpenOutput}, .fault = platform::accessDenied(), .first = 4},
       cantWrite("g")},
  };
  builder::PackagePlan plan = builder::livePackage();
  plan.entries = {file("g", "beside\n")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    fs::create_directories(out());
    testing::writeBytes(dir_ / "outside", {'k', 'e', 'e', 'p'});
    fs::create_hard_link(dir_ / "outside", atThePath);
    const testing::RefusedRun result = extract(Source::File, {c.rule}, plan);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(result.applied.front(), 1u);
    EXPECT_EQ(testing::readBytes(dir_ / "outside"), "keep");
    if (c.err.empty()) {
      EXPECT_EQ(testing::readTree(out()), (Tree{{"g", "beside\n"}}));
    }
  }
}

// What stands at the path is looked at, opened, then looked at again through the open file, since
// another process may swap something in meanwhile: a FIFO with no reader refuses the open, a
// device node is opened but never written, and a look refused is refused. Each is `can't write`,
// and what was swapped in stays as it was.
TEST_F(RefusedPosixCall, WhatIsSwappedInBetweenTheLookAndTheOpenIsNotWritten) {
  const fs::path atThePath = out() / "g";
  struct Case {
    const char* what;
    FaultRule rule;
    std::string left;  // what stands at the path afterwards, as readTree shows it
    bool needsRoot = false;
  };
  const auto swapIn = [&](mode_t mode, dev_t device) {
    return [&atThePath, mode, device] {
      fs::remove(atThePath);
      ASSERT_EQ(::mknod(atThePath.c_str(), mode | 0666, device), 0) << std::strerror(errno);
    };
  };
  // The output folder's open, the exclusive create's, then the existing file's.
  const std::vector<Case> cases = {
      {"a FIFO with no reader",
       {.calls = {IoCall::OpenOutput}, .first = 3, .before = swapIn(S_IFIFO, 0)},
       "<fifo>"},
      {"the null device",
       {.calls = {IoCall::OpenOutput}, .first = 3, .before = swapIn(S_IFCHR, makedev(1, 3))},
       "<device>",
       true},
      {"the look through the open file refused",
       {.calls = {IoCall::StatOutput}, .fault = platform::ioError(), .first = 2},
       "old"},
  };
  builder::PackagePlan plan = builder::livePackage();
  plan.entries = {file("g", "beside\n")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "[ skipped  ] " << c.what << ": mknod needs root\n";
      continue;
    }
    fs::remove_all(out());
    fs::create_directories(out());
    testing::writeBytes(atThePath, {'o', 'l', 'd'});
    const testing::RefusedRun result = extract(Source::File, {c.rule}, plan);
    EXPECT_EQ(result.err, cantWrite("g"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.applied.front(), 1u);
    EXPECT_EQ(testing::readTree(out()), (Tree{{"g", c.left}}));
  }
}

// The progress line's thread refused: the run goes on without a line, and the terminal is left
// exactly as a pipe would be.
TEST_F(RefusedPosixCall, AProgressLineWithoutAThreadIsNotDrawn) {
  testing::writePackage(dir_ / "pkg.con", smallTree());
  testing::PseudoTerminal terminal(80);
  const std::unique_ptr<platform::StatusTerminal> status =
      platform::terminalOn(terminal.descriptor());
  ASSERT_NE(status, nullptr);
  const ProgressSettings progress{status.get(), std::chrono::milliseconds(0),
                                  std::chrono::milliseconds(1)};
  RunOptions options;
  options.errShown = TextShown::ControlBytesEscaped;
  const testing::RefusedRun result =
      testing::runRefusing({(dir_ / "pkg.con").string(), out().string()},
                           {{.calls = {IoCall::StartThread}, .count = kEveryUse}}, options,
                           progress, &terminal.stream());
  EXPECT_EQ(terminal.closeAndRead(), "");
  EXPECT_EQ(result.out, "Title 4D5307E6, 4 entries\nExtracted to " + out().string() + "\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.applied.front(), 1u);
  EXPECT_EQ(testing::readTree(out()), kSmallTree);
}

}  // namespace
}  // namespace zelk
