#include "platform/rsa_signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk::platform {
namespace {

std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return bytes;
}

// A 1024-bit key made with the openssl command line and then thrown away, and its signature of
// "abc":
//   openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024
//     -pkeyopt rsa_keygen_pubexp:65537 -out key.pem       (one line)
//   openssl rsa -in key.pem -noout -modulus
//   printf abc | openssl dgst -sha1 -binary |
//     openssl pkeyutl -sign -inkey key.pem -pkeyopt digest:sha1 | xxd -p
const std::vector<std::uint8_t> kModulus = fromHex(
    "B73222E344151CC48D26ABDFDC0D29997DF0DF5BAAEE44DD330551FEED606732"
    "DC06D3E3AF3F46BFDE3A435CB5AFE07363EF6AB57B7A366F2B9DBB71264D6E05"
    "BAED0EBB804999060D786451052D5E086433E49D43E608C223FD6861A461AF77"
    "4555AD38549B89B7AD7603E9B5D1162A31F3A3DA7AC863293BD5A4DD66A36ABD");
const std::vector<std::uint8_t> kSignature = fromHex(
    "9d6b4254d0077e3dff44736fcdbf47d9488024fe0284347df6a869f10e8447f6"
    "eec29b61cd46004bcb884d87d683910af6f0deaf5a8016ff00b73d551fb7d797"
    "c150d02a7e96006e3d8c8f334e8f8b73e32cc53e8287b3a80153689378235498"
    "0e658e44f1d7869ed9bc74f15ab4016f4e49b86c107315883dbb1770296e4824");
const std::vector<std::uint8_t> kMessage = {'a', 'b', 'c'};

std::vector<std::uint8_t> flipped(std::vector<std::uint8_t> bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

struct SignatureCase {
  const char* name;
  std::vector<std::uint8_t> modulus = kModulus;
  std::uint32_t exponent = 65537;
  std::vector<std::uint8_t> message = kMessage;
  std::vector<std::uint8_t> signature = kSignature;
  SignatureVerdict verdict = SignatureVerdict::Bad;
};

std::vector<SignatureCase> signatureCases() {
  std::vector<SignatureCase> cases(11);
  cases[0] = {.name = "as signed", .verdict = SignatureVerdict::Good};
  cases[1] = {.name = "a bit of the message flipped", .message = {'a', 'b', 'b'}};
  cases[2] = {.name = "a bit of the signature flipped", .signature = flipped(kSignature, 100)};
  cases[3] = {.name = "the signature's first bit flipped", .signature = flipped(kSignature, 0)};
  cases[4] = {.name = "a bit of the modulus flipped", .modulus = flipped(kModulus, 64)};
  cases[5] = {.name = "a zero modulus", .modulus = std::vector<std::uint8_t>(128)};
  cases[6] = {.name = "a signature a byte short",
              .signature = std::vector<std::uint8_t>(kSignature.begin() + 1, kSignature.end())};
  std::vector<std::uint8_t> longer = kSignature;
  longer.insert(longer.begin(), 0);
  cases[7] = {.name = "a signature a byte long", .signature = longer};
  cases[8] = {.name = "another exponent", .exponent = 3};
  cases[9] = {.name = "an even exponent", .exponent = 65536};
  // With 1 the padded digest would sign itself.
  cases[10] = {.name = "exponent 1", .exponent = 1};
  return cases;
}

TEST(RsaSignature, OnlyTheSignedMessageWithItsKeyIsGood) {
  for (const SignatureCase& test : signatureCases()) {
    SCOPED_TRACE(test.name);
    const RsaPublicKey key{test.modulus, test.exponent};
    EXPECT_EQ(checkSha1Signature(key, test.message, test.signature), test.verdict);
  }
}

// A modulus stored with a leading zero byte is the same number; its signature then has one too.
TEST(RsaSignature, LeadingZeroBytesOfTheModulusAndSignatureCountForNothing) {
  std::vector<std::uint8_t> modulus = kModulus;
  modulus.insert(modulus.begin(), 0);
  std::vector<std::uint8_t> signature = kSignature;
  signature.insert(signature.begin(), 0);
  EXPECT_EQ(checkSha1Signature({modulus, 65537}, kMessage, signature), SignatureVerdict::Good);
  signature[0] = 1;
  EXPECT_EQ(checkSha1Signature({modulus, 65537}, kMessage, signature), SignatureVerdict::Bad);
}

}  // namespace
}  // namespace zelk::platform
