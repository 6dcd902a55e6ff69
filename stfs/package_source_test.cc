/*
 * Checks that a package source gives the same answers whether its bytes lie in a file or in
 * memory. The parameterised tests run once for each kind, over the same patterned bytes, and
 * compare what is read with a freshly made copy of the pattern. The last test is for files alone,
 * since it changes the file's length behind an open source.
 */
#include "stfs/package_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kSize = 10000;

Bytes patterned() {
  const std::string text = builder::patternBytes(kSize, 3);
  return {text.begin(), text.end()};
}

enum class Kind { File, Memory };

// A source of kind `kind` over the patterned bytes, with the file it reads when it reads one.
class Made {
 public:
  explicit Made(Kind kind) {
    const Bytes bytes = patterned();
    if (kind == Kind::Memory) {
      source_ = memorySource(platform::PageBuffer(bytes.begin(), bytes.end()));
      return;
    }
    // The file must be written in full before it is opened, because its length at opening is the
    // bound passed to fileSource.
    testing::writeBytes(path(), bytes);
    std::optional<platform::InputFile> file = platform::InputFile::open(path());
    EXPECT_TRUE(file.has_value());
    if (file) source_ = fileSource(std::move(*file), kSize);
  }
  const PackageSource& source() const { return *source_; }
  std::filesystem::path path() const { return dir_ / "package"; }

 private:
  // Declared before source_, so that it is destroyed after it: the source lets go of its file
  // before the folder object goes.
  testing::TempDir dir_;
  std::unique_ptr<PackageSource> source_;
};

class PackageSourceOfEitherKind : public ::testing::TestWithParam<Kind> {};

TEST_P(PackageSourceOfEitherKind, ReadsWhatLiesWhollyInside) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    bool read;
  };
  constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();
  // An empty read is allowed up to and at the end (offset 10000) but not beyond it (10001). The
  // offsets near the 64-bit maximum catch a test that adds first: kFar + 2 wraps round to 1, which
  // would look as if it lay inside.
  const std::vector<Case> cases = {
      {0, kSize, true},  {9999, 1, true},       {5, 0, true},     {kSize, 0, true},
      {kSize, 1, false}, {kSize + 1, 0, false}, {9999, 2, false}, {0, kSize + 1, false},
      {kFar, 2, false},  {kFar - 1, 2, false},  {kFar, 0, false}, {4096, 4096, true},
  };
  const Made made(GetParam());
  const Bytes bytes = patterned();
  EXPECT_EQ(made.source().size(), kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", length " << c.length);
    Bytes into(static_cast<std::size_t>(c.length), 0);
    EXPECT_EQ(made.source().read(c.offset, into), c.read);
    if (c.read) {
      const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(c.offset);
      EXPECT_EQ(into, Bytes(from, from + static_cast<std::ptrdiff_t>(c.length)));
    }
  }
}

TEST_P(PackageSourceOfEitherKind, CopyOriginSaysWhereTheBytesAre) {
  const Made made(GetParam());
  const CopyOrigin origin = made.source().copyOrigin();
  if (GetParam() == Kind::File) {
    const auto* onDisk = std::get_if<PackageOnDisk>(&origin);
    ASSERT_NE(onDisk, nullptr);
    ASSERT_NE(onDisk->file, nullptr);
    EXPECT_EQ(onDisk->size, kSize);
    Bytes read(kSize);
    EXPECT_EQ(onDisk->file->readAt(0, read.data(), read.size()), kSize);
    EXPECT_EQ(read, patterned());
  } else {
    const auto* inMemory = std::get_if<PackageInMemory>(&origin);
    ASSERT_NE(inMemory, nullptr);
    EXPECT_EQ(Bytes(inMemory->bytes.begin(), inMemory->bytes.end()), patterned());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackageSourceOfEitherKind,
                         ::testing::Values(Kind::File, Kind::Memory),
                         [](const ::testing::TestParamInfo<Kind>& kind) {
                           return kind.param == Kind::File ? "File" : "Memory";
                         });

// The length a file had when opened bounds every read: bytes added since are never read, and
// bytes cut away since do not come.
TEST(FileSource, TheLengthWhenOpenedBoundsEveryRead) {
  // The ten bytes appended below exist on disk at offset 10000, yet reading one there fails,
  // because the bound is still 10000.
  const Made grown(Kind::File);
  {
    std::ofstream more(grown.path(), std::ios::binary | std::ios::app);
    more << "more bytes";
  }
  Bytes one(1);
  EXPECT_FALSE(grown.source().read(kSize, one));
  EXPECT_EQ(std::get<PackageOnDisk>(grown.source().copyOrigin()).size, kSize);

  const Made cut(Kind::File);
  // The bound stays 10000 while the file now ends at 6000. Reading 100 bytes from 5900 ends
  // exactly there and succeeds; 200 bytes pass the bounds test but only 100 can come, so the read
  // reports false.
  std::filesystem::resize_file(cut.path(), 6000);
  Bytes before(100);
  EXPECT_TRUE(cut.source().read(5900, before));
  Bytes across(200);
  EXPECT_FALSE(cut.source().read(5900, across));
  EXPECT_FALSE(cut.source().read(8000, before));
  EXPECT_EQ(cut.source().size(), kSize);
}

}  // namespace
}  // namespace zelk
