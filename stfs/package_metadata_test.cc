/*
 * Tests the metadata reader against headers whose contents are known. A MetadataPlan is written
 * into a package made by the builder, headerOf cuts out the part the reader is given, and the
 * fields that come back are compared with the plan or with numbers written out here. savedGame()
 * and theme() cover the layouts with nine and with twelve locale slots, and other tests change one
 * of them for a special case. The UTF-16 conversion, the content type names and the version text
 * are checked directly.
 */
#include "stfs/package_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "builder/metadata_writer.h"
#include "builder/package_builder.h"
#include "stfs/header_text.h"

namespace zelk {
namespace {

using builder::MetadataPlan;

// A package as the builder lays it out, with `metadata` written into its header.
builder::Bytes packageWith(builder::PackagePlan plan, const MetadataPlan& metadata) {
  // Whatever entries the plan had are replaced by one small file. The metadata goes in after the
  // build because it is written over the finished header bytes.
  plan.entries = {builder::file("a.bin", "contents")};
  builder::Bytes package = builder::buildPackage(plan);
  builder::writeMetadata(package, metadata);
  return package;
}

// The header's bytes as the driver will read them: the metadata's extent, or all the file.
ByteView headerOf(const builder::Bytes& package) {
  // A view into `package`, which must outlive it. The extent is written out as a number, so a
  // change of kMetadataEnd makes TruncatedAtEveryLength fail.
  return ByteView(package).first(std::min<std::size_t>(package.size(), 0x971A));
}

// The result owns its strings, so `package` may be a temporary. When nothing was read, the test
// fails and goes on with a default value instead of an empty optional.
PackageMetadata read(const builder::Bytes& package) {
  const std::optional<PackageMetadata> metadata = readPackageMetadata(headerOf(package));
  EXPECT_TRUE(metadata.has_value());
  return metadata.value_or(PackageMetadata{});
}

// Pads with empty strings: slots(9, {"Park Save"}) is that name and eight empty ones.
std::vector<std::string> slots(std::size_t count, std::vector<std::string> filled) {
  filled.resize(count);
  return filled;
}

// A saved game as a console writes one: metadata version 0, ids set, a thumbnail whose recorded
// size runs past its PNG stream.
MetadataPlan savedGame() {
  MetadataPlan plan;
  plan.contentType = 0x1;
  plan.metadataVersion = 0;
  plan.mediaId = 0x12345678;
  plan.version = 0x20335A00;
  plan.baseVersion = 9;
  plan.consoleId = {0x01, 0x02, 0x03, 0x04, 0xF5};
  plan.profileId = {0xE0, 0x00, 0x00, 0xA9, 0x5A, 0x94, 0x64, 0x94};
  // Exactly 20 characters, the size of deviceId; the copy is bounded by the string, so the string
  // must not be longer than the array.
  const std::string serial = "DRIVE-SERIAL-0123456";
  std::copy(serial.begin(), serial.end(), plan.deviceId.begin());
  plan.allocatedBlocks = 70;
  plan.unallocatedBlocks = 13;
  plan.transferFlags = 0x40;
  plan.displayNames = {u"Park Save"};
  plan.descriptions = {u"Saved at the park"};
  plan.publisher = u"A Publisher";
  plan.titleName = u"A Game";
  plan.thumbnail = builder::pngImage(40);
  plan.thumbnailSize = 2048;
  plan.titleThumbnail = builder::pngImage();
  return plan;
}

// A theme: metadata version 2, a name in every one of its twelve slots.
MetadataPlan theme() {
  MetadataPlan plan;
  plan.contentType = 0x30000;
  plan.metadataVersion = 2;
  plan.contentSize = 0x100000001;  // both halves of the 64-bit field
  plan.transferFlags = 0xC0;
  for (int slot = 0; slot < 12; ++slot) {
    const std::string name = "name " + std::to_string(slot);
    plan.displayNames.emplace_back(name.begin(), name.end());
  }
  // Text in slots 0, 9 and 11 with empty ones between: the last two lie in version 2's separate
  // group of slots, so a wrong position there shows.
  plan.descriptions = {u"first", u"", u"", u"", u"", u"", u"", u"", u"", u"tenth", u"", u"last"};
  plan.thumbnail = builder::pngImage(100);
  plan.titleThumbnail = builder::pngImage(200);
  return plan;
}

TEST(PackageMetadata, EveryFieldOfAVersion0SavedGame) {
  const MetadataPlan plan = savedGame();
  const PackageMetadata metadata = read(packageWith(builder::conPackage(), plan));
  EXPECT_EQ(metadata.kind, PackageKind::Con);
  EXPECT_EQ(metadata.contentType, 0x1u);
  EXPECT_EQ(metadata.contentTypeName, "Saved Game");
  EXPECT_EQ(metadata.metadataVersion, 0u);
  EXPECT_EQ(metadata.metadataVersionReadAs, 0u);
  EXPECT_TRUE(metadata.metadataVersionKnown());
  EXPECT_EQ(metadata.titleId, 0x4D5307E6u);  // the builder's header
  EXPECT_EQ(metadata.titleName, "A Game");
  EXPECT_EQ(metadata.displayNames, slots(9, {"Park Save"}));
  EXPECT_EQ(metadata.descriptions, slots(9, {"Saved at the park"}));
  EXPECT_EQ(metadata.publisher, "A Publisher");
  EXPECT_EQ(metadata.version, 0x20335A00u);
  EXPECT_EQ(metadata.baseVersion, 9u);
  EXPECT_EQ(metadata.mediaId, 0x12345678u);
  EXPECT_EQ(metadata.consoleId, plan.consoleId);
  EXPECT_EQ(metadata.profileId, plan.profileId);
  EXPECT_EQ(metadata.deviceId, plan.deviceId);
  EXPECT_EQ(metadata.contentSize, 0u);
  EXPECT_EQ(metadata.allocatedBlocks, 70u);
  EXPECT_EQ(metadata.unallocatedBlocks, 13u);
  EXPECT_EQ(metadata.transferFlags, 0x40);
  EXPECT_EQ(metadata.thumbnail.offset, 0x171Au);
  EXPECT_EQ(metadata.thumbnail.area, 0x4000u);
  EXPECT_EQ(metadata.thumbnail.recordedSize, 2048u);
  EXPECT_TRUE(metadata.thumbnail.present());
  // The title thumbnail starts where the thumbnail's area ends: 0x171A + 0x4000 = 0x571A.
  EXPECT_EQ(metadata.titleThumbnail.offset, 0x571Au);
  EXPECT_EQ(metadata.titleThumbnail.area, 0x4000u);
  EXPECT_EQ(metadata.titleThumbnail.recordedSize, plan.titleThumbnail.size());
  EXPECT_TRUE(metadata.complete);
}

TEST(PackageMetadata, EveryFieldOfAVersion2ThemeWithTwelveLocaleSlots) {
  const PackageMetadata metadata = read(packageWith(builder::pirsPackage(), theme()));
  EXPECT_EQ(metadata.kind, PackageKind::Pirs);
  EXPECT_EQ(metadata.contentTypeName, "Theme");
  EXPECT_EQ(metadata.metadataVersionReadAs, 2u);
  EXPECT_EQ(metadata.contentSize, 0x100000001u);
  EXPECT_EQ(metadata.transferFlags, 0xC0);
  // Slots 9-11 lie after the thumbnail and the title thumbnail, not after slot 8.
  EXPECT_EQ(
      metadata.displayNames,
      (std::vector<std::string>{"name 0", "name 1", "name 2", "name 3", "name 4", "name 5",
                                "name 6", "name 7", "name 8", "name 9", "name 10", "name 11"}));
  EXPECT_EQ(metadata.descriptions, (std::vector<std::string>{"first", "", "", "", "", "", "", "",
                                                             "", "tenth", "", "last"}));
  EXPECT_EQ(metadata.thumbnail.offset, 0x171Au);
  EXPECT_EQ(metadata.thumbnail.area, 0x3D00u);
  // The same offset as in version 0: the thumbnail's area shrank by 0x300, and three display name
  // slots of 0x100 bytes fill that gap.
  EXPECT_EQ(metadata.titleThumbnail.offset, 0x571Au);
  EXPECT_EQ(metadata.titleThumbnail.area, 0x3D00u);
  EXPECT_TRUE(metadata.thumbnail.present() && metadata.titleThumbnail.present());
  EXPECT_EQ(metadata.titleName, "");
  EXPECT_EQ(metadata.publisher, "");
}

TEST(PackageMetadata, KindAndContentTypeOfALivePackage) {
  MetadataPlan plan = theme();
  plan.contentType = 0x8000;  // carried by real packages, documented nowhere
  const PackageMetadata metadata = read(packageWith(builder::livePackage(), plan));
  EXPECT_EQ(metadata.kind, PackageKind::Live);
  EXPECT_EQ(metadata.contentType, 0x8000u);
  EXPECT_EQ(metadata.contentTypeName, std::nullopt);
}

TEST(PackageMetadata, AnUnknownMetadataVersionIsReadAsVersion1) {
  // 1 is a known version; the other three must give the same layout without counting as known. The
  // theme's twelve names come back as nine.
  for (const std::uint32_t stored : {1u, 3u, 7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stored);
    MetadataPlan plan = theme();
    plan.metadataVersion = stored;  // the builder lays it out as version 1
    plan.thumbnailSize = 0x3E00;    // fits version 1's area, not version 2's
    const PackageMetadata metadata = read(packageWith(builder::conPackage(), plan));
    EXPECT_EQ(metadata.metadataVersion, stored);
    EXPECT_EQ(metadata.metadataVersionReadAs, 1u);
    EXPECT_EQ(metadata.metadataVersionKnown(), stored == 1);
    EXPECT_EQ(metadata.displayNames.size(), 9u);
    EXPECT_EQ(metadata.descriptions.size(), 9u);
    EXPECT_EQ(metadata.thumbnail.area, 0x4000u);
    EXPECT_TRUE(metadata.thumbnail.present());
  }
}

TEST(PackageMetadata, AStringThatFillsItsSlotEndsAtTheSlotsEnd) {
  MetadataPlan plan = savedGame();
  // 128 units of two bytes fill a 256-byte slot and leave no room for an ending U+0000, so the
  // slot's size has to end the string. Reading on would run into "second", the name in the next
  // slot. The publisher's 64 units fill its 128 bytes in the same way.
  const std::u16string full(128, u'x');
  plan.displayNames = {full, u"second"};
  plan.descriptions = {full + u"cut off by the writer"};
  plan.publisher = std::u16string(64, u'p');
  plan.titleName = u"title";
  const PackageMetadata metadata = read(packageWith(builder::conPackage(), plan));
  EXPECT_EQ(metadata.displayNames[0], std::string(128, 'x'));
  EXPECT_EQ(metadata.displayNames[1], "second");
  EXPECT_EQ(metadata.descriptions[0], std::string(128, 'x'));
  EXPECT_EQ(metadata.publisher, std::string(64, 'p'));
  EXPECT_EQ(metadata.titleName, "title");
}

TEST(PackageMetadata, ImageSizesAgainstTheirArea) {
  struct Case {
    const char* what;
    std::uint32_t version;
    std::uint32_t recordedSize;
    bool fits;
    bool present;
  };
  // A size equal to the area fits and one more byte does not: 0x4000 in version 0, 0x3D00 in
  // version 2. Size 0 fits as well, yet means that there is no image, so the two answers differ
  // there.
  const std::vector<Case> cases = {
      {"no image", 0, 0, true, false},
      {"the whole area, version 0", 0, 0x4000, true, true},
      {"one byte past it", 0, 0x4001, false, false},
      {"the whole area, version 2", 2, 0x3D00, true, true},
      {"one byte past it, version 2", 2, 0x3D01, false, false},
      {"version 0's area in version 2", 2, 0x4000, false, false},
      {"the largest size", 2, 0xFFFFFFFF, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetadataPlan plan = savedGame();
    plan.metadataVersion = c.version;
    plan.titleThumbnailSize = c.recordedSize;
    const PackageMetadata metadata = read(packageWith(builder::conPackage(), plan));
    EXPECT_EQ(metadata.titleThumbnail.recordedSize, c.recordedSize);
    EXPECT_EQ(metadata.titleThumbnail.sizeFitsArea(), c.fits);
    EXPECT_EQ(metadata.titleThumbnail.present(), c.present);
  }
}

TEST(PackageMetadata, OnlyAPackagesMagicBeginsMetadata) {
  builder::Bytes package = packageWith(builder::conPackage(), savedGame());
  struct Case {
    std::string magic;
    std::optional<PackageKind> kind;
  };
  // The cases share one package and overwrite its first bytes, so each magic must be four
  // characters long. Without its explicit length, "CON\0" would be three, and the space left by
  // "con " would complete a valid magic.
  const std::vector<Case> cases = {
      {"CON ", PackageKind::Con},
      {"LIVE", PackageKind::Live},
      {"PIRS", PackageKind::Pirs},
      {"con ", std::nullopt},
      {std::string("CON\0", 4), std::nullopt},
      {"LIVF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    std::copy(c.magic.begin(), c.magic.end(), package.begin());
    const std::optional<PackageMetadata> metadata = readPackageMetadata(headerOf(package));
    EXPECT_EQ(metadata.has_value(), c.kind.has_value());
    if (metadata && c.kind) {
      EXPECT_EQ(metadata->kind, *c.kind);
    }
  }
  EXPECT_EQ(readPackageMetadata(ByteView(package).first(3)), std::nullopt);
}

// Cut at every length, the header yields each field whole once its last byte is in, and zero or
// empty before; never anything else, and never a read past the cut.
TEST(PackageMetadata, TruncatedAtEveryLength) {
  // The fields checked below hold values other than zero and empty, so that a missing field and a
  // whole one cannot look alike.
  MetadataPlan plan = theme();
  plan.mediaId = 0xA1B2C3D4;
  plan.deviceId.fill(0x5A);
  plan.publisher = u"publisher";
  plan.titleName = u"title";
  const builder::Bytes package = packageWith(builder::pirsPackage(), plan);
  const ByteView whole = headerOf(package);
  using Shown = std::function<std::string(const PackageMetadata&)>;
  // A header cut before its version field reads as version 0 with nine slots, and the default
  // PackageMetadata has none, so slots 9 and 11 may not exist; they count as empty.
  const auto slot = [](const std::vector<std::string>& texts, std::size_t i) {
    return i < texts.size() ? texts[i] : std::string();
  };
  struct Field {
    const char* name;
    // The offset just past the field's last byte: a cut of this very length holds the field. The
    // media id takes 0x354 to 0x357, so its end is 0x358.
    std::size_t end;
    Shown shown;
  };
  const std::vector<Field> fields = {
      {"content type", 0x348, [](auto& m) { return std::to_string(m.contentType); }},
      {"content size", 0x354, [](auto& m) { return std::to_string(m.contentSize); }},
      {"media id", 0x358, [](auto& m) { return std::to_string(m.mediaId); }},
      {"title id", 0x364, [](auto& m) { return std::to_string(m.titleId); }},
      {"device id", 0x411, [](auto& m) { return std::to_string(m.deviceId[19]); }},
      {"display name 0", 0x511, [&](auto& m) { return slot(m.displayNames, 0); }},
      {"description 9", 0x951A, [&](auto& m) { return slot(m.descriptions, 9); }},
      {"publisher", 0x1691, [](auto& m) { return m.publisher; }},
      {"title name", 0x1711, [](auto& m) { return m.titleName; }},
      {"title thumbnail size", 0x171A,
       [](auto& m) { return std::to_string(m.titleThumbnail.recordedSize); }},
      {"display name 11", 0x571A, [&](auto& m) { return slot(m.displayNames, 11); }},
      {"description 11", 0x971A, [&](auto& m) { return slot(m.descriptions, 11); }},
  };
  const std::optional<PackageMetadata> full = readPackageMetadata(whole);
  ASSERT_TRUE(full.has_value());
  const PackageMetadata empty;
  // Four bytes are the least that hold a magic; below that the reader returns nothing at all.
  for (std::size_t length = 4; length <= whole.size(); ++length) {
    const std::optional<PackageMetadata> cut = readPackageMetadata(whole.first(length));
    ASSERT_TRUE(cut.has_value()) << length;
    // ASSERT ends the test at the first wrong length; tens of thousands are tried, and one
    // mismatch would otherwise be reported again for each length it touches.
    ASSERT_EQ(cut->complete, length == whole.size()) << length;
    for (const Field& field : fields) {
      const std::string expected = field.shown(length >= field.end ? *full : empty);
      ASSERT_EQ(field.shown(*cut), expected) << field.name << " cut at " << length;
    }
  }
}

// High byte first: U+20AC becomes 20 AC. Surrogates in `units` pass through unchecked, which the
// broken pairs below rely on.
std::string utf16be(const std::u16string& units) {
  std::string bytes;
  for (const char16_t unit : units) {
    bytes += static_cast<char>(unit >> 8);
    bytes += static_cast<char>(unit & 0xFF);
  }
  return bytes;
}

// A lone surrogate becomes U+FFFD (EF BF BD) and the units after it are kept. In D83D D83D DE00
// the first high surrogate stands alone and the other two units pair up to U+1F600, so a bad unit
// must not take the next one with it. U+0000 ends the text wherever it stands.
TEST(HeaderText, Utf16BigEndianToUtf8) {
  struct Case {
    const char* what;
    std::string field;
    std::string text;
  };
  // Some literals are split because a hex escape takes every hex digit that follows it: \xBD
  // directly before b would be read as one escape. Strings with zero bytes in them are given their
  // length, since without it they would end at the first.
  const std::vector<Case> cases = {
      {"empty field", "", ""},
      {"ASCII", utf16be(u"nxeart"), "nxeart"},
      {"two-byte character", utf16be(u"\u00E9t\u00E9"), "\xC3\xA9t\xC3\xA9"},
      {"three-byte character", utf16be(u"\u20AC5"),
       "\xE2\x82\xAC"
       "5"},
      {"surrogate pair", utf16be(u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {"ended by U+0000", utf16be(std::u16string(u"ab\0cd", 5)), "ab"},
      {"U+0000 first", utf16be(std::u16string(u"\0cd", 3)), ""},
      {"lone high surrogate", utf16be({u'a', 0xD800, u'b'}),
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", utf16be({u'a', 0xDC00, u'b'}),
       "a\xEF\xBF\xBD"
       "b"},
      {"two high surrogates, then a low", std::string("\xD8\x3D\xD8\x3D\xDE\x00", 6),
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"high surrogate at the field's end",
       std::string("\x00"
                   "a\xD8\x3D",
                   4),
       "a\xEF\xBF\xBD"},
      {"high surrogate before U+0000", std::string("\xD8\x3D\x00\x00\xDE\x00", 6), "\xEF\xBF\xBD"},
      {"an odd last byte is no unit",
       std::string("\x00"
                   "a\x00",
                   3),
       "a"},
      {"U+FFFF kept", std::string("\xFF\xFF", 2), "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteView field(reinterpret_cast<const std::uint8_t*>(c.field.data()), c.field.size());
    EXPECT_EQ(readUtf16BeText(field), c.text);
  }
}

TEST(PackageMetadata, ContentTypeNames) {
  struct Case {
    std::uint32_t value;
    std::optional<std::string_view> name;
  };
  // The match is exact: 0x30001, one above Theme, has no name.
  const std::vector<Case> cases = {
      {0x1, "Saved Game"},
      {0x2, "Marketplace Content"},
      {0x9000, "Avatar Item"},
      {0x10000, "Profile"},
      {0x30000, "Theme"},
      {0xB0000, "Installer"},
      {0x5000, "Xbox Original Game"},
      {0x2000000, "Community Game"},
      {0x8000, std::nullopt},
      {0, std::nullopt},
      {0x30001, std::nullopt},
      {0xFFFFFFFF, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(contentTypeName(c.value), c.name);
  }
}

TEST(PackageMetadata, VersionTextAndKindNames) {
  EXPECT_EQ(versionText(0x20335A00), "2.0.13146.0");  // a system update's
  EXPECT_EQ(versionText(9), "0.0.0.9");
  EXPECT_EQ(versionText(0), "0.0.0.0");
  // Different digits in all four parts show a wrong shift or mask: 0x3456 is 13398 and 0x78 is
  // 120. With all bits set, as in the next line, each part takes its largest value: 15 for four
  // bits, 65535 for sixteen and 255 for eight.
  EXPECT_EQ(versionText(0x12345678), "1.2.13398.120");
  EXPECT_EQ(versionText(0xFFFFFFFF), "15.15.65535.255");
  EXPECT_EQ(packageKindName(PackageKind::Con), "CON");
  EXPECT_EQ(packageKindName(PackageKind::Live), "LIVE");
  EXPECT_EQ(packageKindName(PackageKind::Pirs), "PIRS");
}

}  // namespace
}  // namespace zelk
