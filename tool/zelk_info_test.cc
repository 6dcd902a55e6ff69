// `zelk info`: every fact of packages with known metadata, as text and as JSON, and the images
// that --thumbnails writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builder/metadata_writer.h"
#include "builder/package_builder.h"
#include "tests/support/test_support.h"
#include "tool/zelk_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::MetadataPlan;
using testing::runZelkWith;

// A theme as the marketplace ships one: a LIVE package, metadata version 2, names in slots 0, 3
// and 10, both images, a thumbnail whose recorded size runs past its PNG stream.
MetadataPlan theme() {
  // Numbers are chosen so that a wrong width, a lost zero or a swapped byte shows in the output.
  // The content size is 0x123456789, or 4886718345, more than 32 bits hold, and the media id has a
  // leading zero that has to survive as "0BADF00D".
  MetadataPlan plan;
  plan.contentType = 0x30000;
  plan.metadataVersion = 2;
  plan.contentSize = 0x123456789;
  plan.mediaId = 0x0BADF00D;
  // Packed as 4 bits, 4 bits, 16 bits and 8 bits: 0x2, 0x0, 0x335A, 0x00 reads "2.0.13146.0". JSON
  // also gives the raw number, 540236288.
  plan.version = 0x20335A00;
  plan.baseVersion = 9;
  plan.consoleId = {0x01, 0x02, 0x03, 0x04, 0xF5};
  plan.profileId = {0xE0, 0x00, 0x00, 0xA9, 0x5A, 0x94, 0x64, 0x94};
  // The first and the last of the 20 bytes are set, so the expected hex, AB, eighteen zero bytes,
  // CD, fails if the id is cut short or reversed.
  plan.deviceId[0] = 0xAB;
  plan.deviceId[19] = 0xCD;
  // One more than the 170 blocks that a single STFS hash table covers, so two hash levels are
  // expected. The count is just recorded here; the package built by the tests is far smaller.
  plan.allocatedBlocks = 171;
  plan.unallocatedBlocks = 2;
  // Appears in the JSON form alone, as 192; the text form has no line for it.
  plan.transferFlags = 0xC0;
  // Slot 10 lies past the nine slots expected for metadata version 0, so it shows that version 2
  // reads twelve. The empty slots between have to stay in the JSON array, or "Thème" would lose
  // its place at index 3.
  plan.displayNames = {u"nxeart", u"", u"", u"Thème", u"", u"", u"", u"", u"", u"", u"日本"};
  plan.descriptions = {u"A theme"};
  plan.publisher = u"Publisher";
  plan.titleName = u"Title";
  plan.thumbnail = builder::pngImage(10);
  // `info` prints this recorded size, 100 bytes more than the image, while --thumbnails has to
  // stop at the end of the PNG stream. The two expectations therefore differ on purpose.
  plan.thumbnailSize = static_cast<std::uint32_t>(plan.thumbnail.size() + 100);
  plan.titleThumbnail = builder::pngImage();
  return plan;
}

// A save as a console wrote one long ago: CON, metadata version 0, a content type no one
// documented, a title name that fills its field and so has no terminating zero, no images.
MetadataPlan oldSave() {
  MetadataPlan plan;
  plan.contentType = 0x8000;
  // Version 0 counts as known: the expected line is a bare "metadata version: 0", without the note
  // that version 7 gets.
  plan.metadataVersion = 0;
  plan.titleName = std::u16string(64, u'T');
  plan.displayNames = {u"Save"};
  // 170 * 170 + 1, the first count that two levels of STFS hash tables can't cover, so "hash
  // levels: 3" is expected.
  plan.allocatedBlocks = 28901;
  return plan;
}

// Builds packages with chosen metadata in a temporary folder. googletest makes a new fixture
// object for each test, so the tests share no files through `dir_`.
class ZelkInfo : public ::testing::Test {
 protected:
  // `plan` is taken by value because its entries are replaced; the caller chooses just the kind of
  // package. The path comes back as a string, ready to be an argument of `zelk` and part of the
  // expected output.
  std::string write(const std::string& name, builder::PackagePlan plan,
                    const MetadataPlan& metadata) const {
    // A folder and a file in it, which is where "entries: 2" in the expectations comes from.
    plan.entries = {builder::directory("d"), builder::file("f", "x", 0)};
    builder::Bytes bytes = builder::buildPackage(plan);
    // Goes over the finished bytes, so it has to follow buildPackage. Fields such as the allocated
    // block count then hold what the test says, not what the build used.
    builder::writeMetadata(bytes, metadata);
    testing::writeBytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }

  testing::TempDir dir_;
};

// Three packages in one run, one of each kind, so the test also fixes the order of the packages
// and the empty line between them. The comparison is exact: a new, renamed or moved line in
// appendInfoText has to be changed here too.
TEST_F(ZelkInfo, EveryFactAsText) {
  const std::string themePath = write("theme", builder::livePackage(), theme());
  const std::string savePath = write("save", builder::conPackage(), oldSave());
  // The old save again, with a version that isn't known. It should differ from the save in its
  // version line, its kind and its table copies.
  MetadataPlan unknownVersion = oldSave();
  unknownVersion.metadataVersion = 7;
  const std::string sevenPath = write("seven", builder::pirsPackage(), unknownVersion);
  const testing::ZelkResult result = runZelkWith({"info", themePath, savePath, sevenPath});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string thumbnailSize = std::to_string(builder::pngImage(10).size() + 100);
  const std::string titleThumbnailSize = std::to_string(builder::pngImage().size());
  // The lines that the CON save and the PIRS package share. Kind and table copies stay out because
  // they differ, 2 copies for CON and 1 for PIRS. Further down, the version line is replaced for
  // the PIRS package; the 19 there is the length of "metadata version: 0", so both have to change
  // together.
  const std::string saveFacts =
      "content type: 0x00008000\n"
      "metadata version: 0\n"
      "title id: 4D5307E6\n"
      "title name: " +
      std::string(64, 'T') +
      "\n"
      "display name: Save\n"
      "description: \n"
      "publisher: \n"
      "version: 0.0.0.0\n"
      "base version: 0.0.0.0\n"
      "media id: 00000000\n"
      "console id: 0000000000\n"
      "profile id: 0000000000000000\n"
      "device id: 0000000000000000000000000000000000000000\n"
      "content size: 0\n"
      "entries: 2\n"
      "allocated blocks: 28901\n"
      "unallocated blocks: 0\n"
      "hash levels: 3\n";
  EXPECT_EQ(result.out,
            "package: " + themePath +
                "\n"
                "kind: LIVE\n"
                "content type: 0x00030000 Theme\n"
                "metadata version: 2\n"
                "title id: 4D5307E6\n"
                "title name: Title\n"
                "display name: nxeart\n"
                "description: A theme\n"
                "publisher: Publisher\n"
                "version: 2.0.13146.0\n"
                "base version: 0.0.0.9\n"
                "media id: 0BADF00D\n"
                "console id: 01020304F5\n"
                "profile id: E00000A95A946494\n"
                "device id: AB000000000000000000000000000000000000CD\n"
                "content size: 4886718345\n"
                "entries: 2\n"
                "allocated blocks: 171\n"
                "unallocated blocks: 2\n"
                "hash levels: 2\n"
                "table copies: 1\n"
                "thumbnail: " +
                thumbnailSize +
                " bytes\n"
                "title thumbnail: " +
                titleThumbnailSize +
                " bytes\n"
                "\n"
                "package: " +
                savePath +
                "\n"
                "kind: CON\n" +
                saveFacts +
                "table copies: 2\n"
                "thumbnail: none\n"
                "title thumbnail: none\n"
                "\n"
                "package: " +
                sevenPath +
                "\n"
                "kind: PIRS\n" +
                std::string(saveFacts).replace(saveFacts.find("metadata version: 0"), 19,
                                               "metadata version: 7 (unknown; read as 1)") +
                "table copies: 1\n"
                "thumbnail: none\n"
                "title thumbnail: none\n");
}

// Checks what the text form leaves out: every language slot, the raw version numbers and the
// transfer flags. The content type 0x8000 has no name, so its name is null, where the text form
// just ends after the number.
TEST_F(ZelkInfo, EveryFactAsJson) {
  const std::string themePath = write("theme", builder::livePackage(), theme());
  const std::string savePath = write("save", builder::conPackage(), oldSave());
  const testing::ZelkResult result = runZelkWith({"info", "--json", themePath, savePath});
  EXPECT_EQ(result.status, 0);
  const std::string thumbnailSize = std::to_string(builder::pngImage(10).size() + 100);
  const std::string titleThumbnailSize = std::to_string(builder::pngImage().size());
  // Nine slots for metadata version 0, against twelve for the theme's version 2. Unused slots are
  // empty strings, not left out.
  const std::string nine = R"(["Save","","","","","","","",""])";
  EXPECT_EQ(
      testing::parsedLines(result.out),
      testing::expectedLines({
          R"({"package":")" + testing::jsonEscaped(themePath) +
              R"(","kind":"LIVE","content_type":196608,"content_type_name":"Theme",)"
              R"("metadata_version":2,"title_id":"4D5307E6","title_name":"Title",)"
              R"("display_names":["nxeart","","","Thème","","","","","","","日本",""],)"
              R"("descriptions":["A theme","","","","","","","","","","",""],)"
              R"("publisher":"Publisher","version":"2.0.13146.0","version_raw":540236288,)"
              R"("base_version":"0.0.0.9","base_version_raw":9,"media_id":"0BADF00D",)"
              R"("console_id":"01020304F5","profile_id":"E00000A95A946494",)"
              R"("device_id":"AB000000000000000000000000000000000000CD",)"
              R"("content_size":4886718345,"entries":2,"allocated_blocks":171,)"
              R"("unallocated_blocks":2,"hash_levels":2,"table_copies":1,"transfer_flags":192,)"
              R"("thumbnail_size":)" +
              thumbnailSize + R"(,"title_thumbnail_size":)" + titleThumbnailSize + "}",
          R"({"package":")" + testing::jsonEscaped(savePath) +
              R"(","kind":"CON","content_type":32768,"content_type_name":null,)"
              R"("metadata_version":0,"title_id":"4D5307E6","title_name":")" +
              std::string(64, 'T') + R"(","display_names":)" + nine +
              R"(,"descriptions":["","","","","","","","",""],)"
              R"("publisher":"","version":"0.0.0.0","version_raw":0,)"
              R"("base_version":"0.0.0.0","base_version_raw":0,"media_id":"00000000",)"
              R"("console_id":"0000000000","profile_id":"0000000000000000",)"
              R"("device_id":"0000000000000000000000000000000000000000",)"
              R"("content_size":0,"entries":2,"allocated_blocks":28901,)"
              R"("unallocated_blocks":0,"hash_levels":3,"table_copies":2,"transfer_flags":0,)"
              R"("thumbnail_size":0,"title_thumbnail_size":0})",
      }));
}

// Adds the folder given to --thumbnails. `out()` merely names it and creates nothing, so a test
// that doesn't make the folder itself also shows that the command does.
class ZelkThumbnails : public ZelkInfo {
 protected:
  fs::path out() const { return dir_ / "images"; }
  std::string outText() const { return out().string(); }
};

// Each image through its IEND chunk, whatever the recorded size says; the folder made first.
TEST_F(ZelkThumbnails, WritesEachImageAsItsPngStream) {
  const std::string themePath = write("theme.pkg", builder::livePackage(), theme());
  const testing::ZelkResult result = runZelkWith({"info", "--thumbnails", outText(), themePath});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The whole folder is compared, so a file too many fails as well as one missing or too long. The
  // thumbnail has to equal the PNG without the 100 bytes that its recorded size adds.
  EXPECT_EQ(testing::readTree(out()), (std::map<std::string, std::string>{
                                          {"theme.pkg.thumbnail.png", builder::pngImage(10)},
                                          {"theme.pkg.title-thumbnail.png", builder::pngImage()},
                                      }));
}

// A name taken earlier in the run gets ~2, ~3, the same for both images of a package; a package
// without images takes none.
TEST_F(ZelkThumbnails, ANameTakenBeforeGetsANumber) {
  // Three folders let three packages share the file name x.con, from which the image names are
  // made.
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  fs::create_directories(dir_ / "c");
  MetadataPlan onlyTitle = theme();
  onlyTitle.thumbnail.clear();
  // theme() set an explicit size, so clearing the image bytes alone would leave a size recorded
  // for an image that isn't there.
  onlyTitle.thumbnailSize = 0;
  // The first package takes "x.con" though it writes just one image. The second has no images and
  // takes no name, so the third becomes "x.con~2", not "~3". Its thumbnail gets the number too,
  // although x.con.thumbnail.png is still free.
  const std::string first = write("a/x.con", builder::conPackage(), onlyTitle);
  const std::string none = write("b/x.con", builder::conPackage(), oldSave());
  const std::string second = write("c/x.con", builder::conPackage(), theme());
  // Uses the "--thumbnails=FOLDER" form, where the other tests give the folder as a separate
  // argument, and combines it with --json.
  const testing::ZelkResult result =
      runZelkWith({"info", "--json", "--thumbnails=" + outText(), first, none, second});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testing::readTree(out()), (std::map<std::string, std::string>{
                                          {"x.con.title-thumbnail.png", builder::pngImage()},
                                          {"x.con~2.thumbnail.png", builder::pngImage(10)},
                                          {"x.con~2.title-thumbnail.png", builder::pngImage()},
                                      }));
}

// One bad image must not hold back the rest: the facts are still printed and the title image is
// still written, but the exit status is 1 and a line on standard error names the package.
TEST_F(ZelkThumbnails, AnImageThatIsNoPngIsNotWritten) {
  struct Case {
    const char* what;
    std::string image;
    std::optional<std::uint32_t> recordedSize;
  };
  const std::string png = builder::pngImage();
  // A PNG ends with its IEND chunk, so a recorded size one byte short cuts into that chunk. In the
  // last case the image itself is whole and the recorded size alone is the reason for refusal.
  const std::vector<Case> cases = {
      {"no signature", "not a png at all", std::nullopt},
      {"IEND beyond the recorded size", png, static_cast<std::uint32_t>(png.size() - 1)},
      {"a recorded size larger than the image's area", png, 0x3D01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetadataPlan plan = theme();
    plan.thumbnail = c.image;
    plan.thumbnailSize = c.recordedSize;
    const std::string path = write("bad.con", builder::conPackage(), plan);
    // The cases share a folder and file names, so without this a title image left by the case
    // before could pass for one written now. On the first round there is nothing to remove, which
    // is no error.
    fs::remove_all(out());
    const testing::ZelkResult result = runZelkWith({"info", "--thumbnails", outText(), path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, path + ": thumbnail is not a PNG\n");
    EXPECT_NE(result.out.find("package: " + path), std::string::npos);
    EXPECT_EQ(testing::readTree(out()),
              (std::map<std::string, std::string>{{"bad.con.title-thumbnail.png", png}}));
  }
}

// FOLDER is the user's own path; beneath it, a link planted at an image's name is refused and
// what it points to is left as it was.
TEST_F(ZelkThumbnails, ALinkPlantedInTheFolderIsRefused) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so nothing below it runs on Windows.
  GTEST_SKIP() << "links are made by the POSIX tests";
#endif
  const std::string path = write("p.con", builder::conPackage(), theme());
  // The folder has to exist before a link can be put in it, so here the test makes it, unlike the
  // other tests.
  fs::create_directories(out());
  testing::writeBytes(dir_ / "outside", {'k', 'e', 'e', 'p'});
  // The link must have exactly the name the command will choose, the package's file name and
  // ".thumbnail.png"; under another name nothing would be in the way.
  fs::create_symlink(dir_ / "outside", out() / "p.con.thumbnail.png");
  const testing::ZelkResult result = runZelkWith({"info", "--thumbnails", outText(), path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "can't write " + (out() / "p.con.thumbnail.png").string() + "\n");
  // Unchanged contents show that the write didn't go through the link. The title image is still
  // written, so a refused name stops that image and not the package's other one.
  EXPECT_EQ(testing::readBytes(dir_ / "outside"), "keep");
  EXPECT_EQ(testing::readBytes(out() / "p.con.title-thumbnail.png"), builder::pngImage());
}

}  // namespace
}  // namespace zelk
