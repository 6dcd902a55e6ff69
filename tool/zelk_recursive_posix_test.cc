// What -r meets beneath a folder on POSIX: a FIFO, which is never opened; links, to a folder
// outside and to a package, which are never followed; a folder it may not read. And a FIFO given
// by name, which is read as a stream, as zelk_extract reads one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"
#include "tool/zelk_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::file;
using testing::runZelkWith;

void writePackage(const fs::path& path, const std::string& name) {
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {file(name, "x")};
  testing::writePackage(path, plan);
}

// A writer that waits in open(2) until something opens the FIFO for reading: whether it got
// through tells whether anyone did.
class FifoWatch {
 public:
  explicit FifoWatch(fs::path fifo)
      : fifo_(std::move(fifo)), writer_([this] {
          const int fd = ::open(fifo_.c_str(), O_WRONLY);
          if (fd >= 0) {
            if (!released_) opened_ = true;
            ::close(fd);
          }
        }) {}
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;
  ~FifoWatch() { release(); }

  bool openedByAnyone() const { return opened_; }

  // Opens it for reading here, so that the writer can go.
  void release() {
    if (!writer_.joinable()) return;
    released_ = true;
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }

 private:
  fs::path fifo_;
  std::atomic<bool> opened_ = false;
  std::atomic<bool> released_ = false;
  std::thread writer_;
};

TEST(ZelkRecursive, NeitherOpensAFifoNorFollowsALink) {
  const testing::TempDir dir;
  const fs::path top = dir / "top";
  const fs::path outside = dir / "outside";
  fs::create_directories(top);
  fs::create_directories(outside);
  writePackage(top / "m.con", "mine");
  writePackage(outside / "o.con", "outside");
  fs::create_directory_symlink(outside, top / "a-link-to-a-folder");
  fs::create_symlink(top / "m.con", top / "b-link-to-a-package");
  ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0600), 0);
  const FifoWatch watch(top / "fifo");

  const testing::ZelkResult listed = runZelkWith({"list", "-r", top.string()});
  EXPECT_EQ(listed.out, (top / "m.con").string() + ":\nmine\n");
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.status, 0);
  EXPECT_FALSE(watch.openedByAnyone());

  // A link given by name is the user's own path, and is followed.
  const testing::ZelkResult named =
      runZelkWith({"list", "-r", (top / "a-link-to-a-folder").string()});
  EXPECT_EQ(named.out, (top / "a-link-to-a-folder" / "o.con").string() + ":\noutside\n");
}

TEST(ZelkRecursive, AFolderItMayNotReadHasItsLine) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const testing::TempDir dir;
  const fs::path top = dir / "top";
  fs::create_directories(top / "closed");
  writePackage(top / "closed" / "c.con", "c");
  writePackage(top / "z.con", "z");
  fs::permissions(top / "closed", fs::perms::none);
  const testing::ZelkResult listed = runZelkWith({"list", "-r", top.string()});
  fs::permissions(top / "closed", fs::perms::owner_all);
  EXPECT_EQ(listed.err, (top / "closed").string() + ": can't open\n");
  EXPECT_EQ(listed.out, (top / "z.con").string() + ":\nz\n");
  EXPECT_EQ(listed.status, 1);
}

// Given by name, a FIFO is a stream: read to its end, as zelk_extract reads a pipe.
TEST(ZelkRecursive, AFifoGivenByNameIsReadAsAStream) {
  const testing::TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  builder::PackagePlan plan = builder::conPackage();
  plan.entries = {file("streamed", "x")};
  const builder::Bytes bytes = builder::buildPackage(plan);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t now = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (now <= 0) break;
      written += static_cast<std::size_t>(now);
    }
    ::close(fd);
  });
  const testing::ZelkResult listed = runZelkWith({"list", fifo.string()});
  writer.join();
  EXPECT_EQ(listed.out, "streamed\n");
  EXPECT_EQ(listed.status, 0);
}

}  // namespace
}  // namespace zelk
