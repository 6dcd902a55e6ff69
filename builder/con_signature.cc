/*
 * Gives a package a console's certificate and signature, made with one RSA key per process.
 * signAsConsole signs the covered header bytes and hands the key's numbers to
 * placeConsoleSignature, which turns them from big-endian into the order the package keeps.
 * resealHeader serves later header edits: the header hash is rewritten first because it lies
 * inside the signed range, and only a package that already has a certificate is signed again.
 */
#include "builder/con_signature.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/rsa_signing.h"

namespace zelk::builder {
namespace {

constexpr std::uint64_t kCertificateAt = 0x004;
constexpr std::uint32_t kCertificateSize = 0x01A8;
constexpr std::uint64_t kConsoleIdAt = 0x006;
constexpr std::uint64_t kPartNumberAt = 0x00B;
constexpr std::uint64_t kConsoleTypeAt = 0x01F;
constexpr std::uint64_t kDateAt = 0x020;
constexpr std::uint64_t kExponentAt = 0x028;
constexpr std::uint64_t kModulusAt = 0x02C;
constexpr std::uint64_t kSignatureAt = 0x1AC;
// The range starts where the signature field ends, 0x1AC + 128 = 0x22C, so placing a signature
// never alters signed bytes. kSignedEnd is exclusive: 0x344 - 0x22C = 280 bytes.
constexpr std::uint64_t kSignedFrom = 0x22C;
constexpr std::uint64_t kSignedEnd = 0x344;
constexpr std::size_t kWord = 8;

constexpr std::uint8_t kRetail = 2;
constexpr std::string_view kPartNumber = "X000000-001";
constexpr std::string_view kDate = "08-30-25";
constexpr std::uint8_t kConsoleId[] = {0x09, 0x12, 0xBA, 0x26, 0xE3};

void putAt(Bytes& package, std::uint64_t at, std::span<const std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), package.begin() + static_cast<std::ptrdiff_t>(at));
}

void putText(Bytes& package, std::uint64_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), package.begin() + static_cast<std::ptrdiff_t>(at));
}

// The key is generated on the first call and kept for the process, and so is a failure: an empty
// result stays empty on later calls.
const std::optional<platform::RsaSigningKey>& processKey() {
  static const std::optional<platform::RsaSigningKey> key =
      platform::RsaSigningKey::generate(8 * kConsoleKeyBytes);
  return key;
}

}  // namespace

bool placeConsoleSignature(Bytes& package, std::span<const std::uint8_t> modulus,
                           std::uint32_t exponent, std::span<const std::uint8_t> signature) {
  if (modulus.size() != kConsoleKeyBytes || signature.size() != kConsoleKeyBytes ||
      package.size() < kSignatureAt + kConsoleKeyBytes) {
    return false;
  }
  // Clears 0x004-0x22B, so nothing of an earlier certificate survives and the 11-character part
  // number is followed by zeros in its 20-byte field.
  std::fill_n(package.begin() + kCertificateAt, kSignatureAt + kConsoleKeyBytes - kCertificateAt,
              0);
  package[kCertificateAt] = static_cast<std::uint8_t>(kCertificateSize >> 8);
  package[kCertificateAt + 1] = static_cast<std::uint8_t>(kCertificateSize);
  putAt(package, kConsoleIdAt, kConsoleId);
  putText(package, kPartNumberAt, kPartNumber);
  package[kConsoleTypeAt] = kRetail;
  putText(package, kDateAt, kDate);
  for (unsigned i = 0; i < 4; ++i) {
    package[kExponentAt + i] = static_cast<std::uint8_t>(exponent >> (24 - 8 * i));
  }
  // Word i of the package is word 15 - i of the big-endian number.
  for (std::size_t word = 0; word < kConsoleKeyBytes / kWord; ++word) {
    // Word 0 takes modulus bytes 120-127 and word 15 takes bytes 0-7; the bytes inside a word keep
    // their order.
    putAt(package, kModulusAt + kWord * word,
          modulus.subspan(kConsoleKeyBytes - kWord * (word + 1), kWord));
  }
  std::reverse_copy(signature.begin(), signature.end(),
                    package.begin() + static_cast<std::ptrdiff_t>(kSignatureAt));
  return true;
}

bool signAsConsole(Bytes& package) {
  const std::optional<platform::RsaSigningKey>& key = processKey();
  if (!key || package.size() < kSignedEnd) return false;
  const auto signature = key->signSha1(
      std::span<const std::uint8_t>(package).subspan(kSignedFrom, kSignedEnd - kSignedFrom));
  return signature && placeConsoleSignature(package, key->modulus(),
                                            platform::RsaSigningKey::kExponent, *signature);
}

void resealHeader(Bytes& package) {
  writeHeaderHash(package);
  // The size test comes first because the two reads need at least 6 bytes.
  const bool signedBefore = package.size() > kCertificateAt + 1 &&
                            package[kCertificateAt] == (kCertificateSize >> 8) &&
                            package[kCertificateAt + 1] == (kCertificateSize & 0xFF);
  if (signedBefore) signAsConsole(package);
}

}  // namespace zelk::builder
