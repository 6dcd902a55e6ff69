#include "builder/con_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "builder/metadata_writer.h"
#include "builder/package_builder.h"
#include "platform/rsa_signature.h"
#include "platform/sha1.h"
#include "stfs/byte_order.h"

namespace zelk::builder {
namespace {

using ByteVector = std::vector<std::uint8_t>;

ByteVector fromHex(std::string_view hex) {
  ByteVector bytes;
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return bytes;
}

ByteVector slice(const Bytes& bytes, std::uint64_t from, std::uint64_t to) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The key and signature read back as a reader of the package takes them: the modulus from its
// 16 words, least significant first; the signature reversed.
ByteVector modulusIn(const Bytes& package) {
  ByteVector modulus(128);
  for (std::size_t word = 0; word < 16; ++word) {
    std::copy_n(package.begin() + static_cast<std::ptrdiff_t>(0x2C + 8 * word), 8,
                modulus.begin() + static_cast<std::ptrdiff_t>(128 - 8 * (word + 1)));
  }
  return modulus;
}

ByteVector signatureIn(const Bytes& package) {
  ByteVector signature = slice(package, 0x1AC, 0x22C);
  std::reverse(signature.begin(), signature.end());
  return signature;
}

platform::SignatureVerdict verdictOf(const Bytes& package) {
  const ByteVector modulus = modulusIn(package);
  const platform::RsaPublicKey key{modulus, read32be(package, 0x28).value_or(0)};
  return platform::checkSha1Signature(key, slice(package, 0x22C, 0x344), signatureIn(package));
}

bool headerHashHolds(const Bytes& package) {
  const auto digest =
      platform::sha1(std::span<const std::uint8_t>(package).subspan(0x344, 0xA000 - 0x344));
  return digest && std::equal(digest->begin(), digest->end(), package.begin() + 0x32C);
}

PackagePlan signedPlan() {
  PackagePlan plan = conPackage();
  plan.entries = {file("save.dat", patternBytes(6000, 9))};
  plan.sign = true;
  return plan;
}

TEST(ConSignature, ASignedPackageCarriesItsCertificateAndAGoodSignature) {
  const Bytes package = buildPackage(signedPlan());
  EXPECT_EQ(read16be(package, 0x004), 0x01A8);
  EXPECT_EQ(package[0x01F], 2) << "a retail console";
  const std::string date(package.begin() + 0x020, package.begin() + 0x028);
  EXPECT_TRUE(date.size() == 8 && date[2] == '-' && date[5] == '-') << date;
  EXPECT_EQ(read32be(package, 0x028), 0x10001u);
  EXPECT_GE(modulusIn(package)[0], 0x80) << "the most significant word is the last";
  EXPECT_TRUE(std::all_of(package.begin() + 0x0AC, package.begin() + 0x1AC, [](std::uint8_t byte) {
    return byte == 0;
  })) << "no certificate signature";
  EXPECT_EQ(verdictOf(package), platform::SignatureVerdict::Good);
  EXPECT_TRUE(headerHashHolds(package));
}

TEST(ConSignature, AnUnsignedPackageHasNoCertificate) {
  PackagePlan plan = signedPlan();
  plan.sign = false;
  const Bytes package = buildPackage(plan);
  EXPECT_TRUE(std::all_of(package.begin() + 0x004, package.begin() + 0x22C,
                          [](std::uint8_t byte) { return byte == 0; }));
}

// The signature covers 0x22C-0x343 and, through the header hash, the rest of the header; the
// certificate itself and what the header hash covers are outside it.
TEST(ConSignature, TheSignatureCoversTheLicencesTheHeaderHashAndTheHeaderSize) {
  const Bytes signedPackage = buildPackage(signedPlan());
  const struct {
    const char* name;
    std::uint64_t offset;
    platform::SignatureVerdict verdict;
    bool headerHashHolds;
  } cases[] = {
      {"a licence entry", 0x22C, platform::SignatureVerdict::Bad, true},
      {"the last licence entry", 0x32B, platform::SignatureVerdict::Bad, true},
      {"the header hash", 0x32C, platform::SignatureVerdict::Bad, false},
      {"the header size", 0x343, platform::SignatureVerdict::Bad, true},
      {"the signature", 0x1AC, platform::SignatureVerdict::Bad, true},
      {"the modulus", 0x02C, platform::SignatureVerdict::Bad, true},
      {"the certificate's date", 0x020, platform::SignatureVerdict::Good, true},
      {"the content type", 0x344, platform::SignatureVerdict::Good, false},
      {"a display name", 0x411, platform::SignatureVerdict::Good, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Bytes package = signedPackage;
    package[test.offset] ^= 0x01;
    EXPECT_EQ(verdictOf(package), test.verdict);
    EXPECT_EQ(headerHashHolds(package), test.headerHashHolds);
  }
}

TEST(ConSignature, MetadataWrittenAfterSigningIsSignedAgain) {
  Bytes package = buildPackage(signedPlan());
  MetadataPlan metadata;
  metadata.displayNames = {u"Signed after"};
  writeMetadata(package, metadata);
  EXPECT_TRUE(headerHashHolds(package));
  EXPECT_EQ(verdictOf(package), platform::SignatureVerdict::Good);
}

TEST(ConSignature, NumbersOfTheWrongLengthAreNotPlaced) {
  Bytes package = buildPackage(signedPlan());
  const Bytes before = package;
  EXPECT_FALSE(placeConsoleSignature(package, ByteVector(127, 1), 65537, ByteVector(128, 1)));
  EXPECT_FALSE(placeConsoleSignature(package, ByteVector(128, 1), 65537, ByteVector(129, 1)));
  EXPECT_EQ(package, before);
}

// Values made outside the project, so that the builder and a reader of its packages cannot agree
// on a shared mistake. The package is the one below, written to a file; with its first licence
// id set to all ones as real packages have it:
//   header hash: dd if=package bs=1 skip=836 count=40124 | openssl dgst -sha1
//     (0x344 up to the first block at 0xA000)
//   top hash: dd if=package bs=4096 skip=183 count=1 | openssl dgst -sha1
//     (its top table is the level-1 table, second copy: block 173 after the 10 header blocks)
//   the key: openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024
//     -pkeyopt rsa_keygen_pubexp:65537 -out key.pem, then openssl rsa -in key.pem -noout -modulus
//     (the key is the one of platform/rsa_signature_test.cc, thrown away since)
//   the signature: dd if=package bs=1 skip=556 count=280 | openssl dgst -sha1 -binary |
//     openssl pkeyutl -sign -inkey key.pem -pkeyopt digest:sha1 | xxd -p
PackagePlan outsideValuesPlan() {
  PackagePlan plan = conPackage();
  plan.entries = {file("save.dat", patternBytes(6000, 9)), directory("notes"),
                  file("note.txt", "Kept by a test.\n", 1)};
  plan.allocatedBlocks = 171;  // two levels
  return plan;
}

TEST(ConSignature, HashesAndSignatureAgreeWithValuesMadeOutsideTheProject) {
  Bytes package = buildPackage(outsideValuesPlan());
  std::fill_n(package.begin() + 0x22C, 8, 0xFF);
  EXPECT_EQ(slice(package, 0x32C, 0x340), fromHex("e7f6819398da04575b480c0d245a0cec191e0f18"));
  EXPECT_EQ(slice(package, 0x381, 0x395), fromHex("647c0ea9ede2dbc91e58cf560a1a2ae2da40f206"));

  const ByteVector modulus = fromHex(
      "B73222E344151CC48D26ABDFDC0D29997DF0DF5BAAEE44DD330551FEED606732"
      "DC06D3E3AF3F46BFDE3A435CB5AFE07363EF6AB57B7A366F2B9DBB71264D6E05"
      "BAED0EBB804999060D786451052D5E086433E49D43E608C223FD6861A461AF77"
      "4555AD38549B89B7AD7603E9B5D1162A31F3A3DA7AC863293BD5A4DD66A36ABD");
  const ByteVector signature = fromHex(
      "50ae708a573373b7bf358ba1b4641c67b3d9222337a38492c9e2fb2f9f169226"
      "3e41226b51c21dedfec8610d18a053e9644eb925b0cc7b02909fb0c025c90d87"
      "efeb72b7ac3b8ffea6305e1c3d75efd15dfe2bdfa2ea0a648d578600eb1ca938"
      "73cb694c7325d49dee0483694a02c7925325b9b73f7cff05783f27826e0367ad");
  EXPECT_EQ(platform::checkSha1Signature({modulus, 65537}, slice(package, 0x22C, 0x344), signature),
            platform::SignatureVerdict::Good);

  ASSERT_TRUE(placeConsoleSignature(package, modulus, 65537, signature));
  EXPECT_EQ(package[0x2C], modulus[120]) << "the least significant word first";
  EXPECT_EQ(package[0x2C + 127], modulus[7]);
  EXPECT_EQ(package[0x1AC], signature[127]) << "the signature reversed";
  EXPECT_EQ(package[0x22B], signature[0]);
  EXPECT_EQ(verdictOf(package), platform::SignatureVerdict::Good);
}

}  // namespace
}  // namespace zelk::builder
