// clang-format off
#include <windows.h>  // first: bcrypt.h needs what it defines
// clang-format on
#include <bcrypt.h>

#include <bit>
#include <cstring>
#include <vector>

#include "platform/rsa_numbers.h"
#include "platform/rsa_signature.h"
#include "platform/sha1.h"

namespace zelk::platform {

namespace {

// Opens the provider on first use and keeps it for the life of the process. Concurrent first calls
// wait for one initialisation, and a failed opening is kept as null too, so later checks answer
// Bad without trying again.
BCRYPT_ALG_HANDLE rsaProvider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_RSA_ALGORITHM, nullptr, 0);
    return BCRYPT_SUCCESS(status) ? opened : nullptr;
  }();
  return provider;
}

// A public key blob as CNG imports it: the header, then the exponent and the modulus, both
// big-endian without leading zero bytes.
std::vector<std::uint8_t> publicBlobOf(std::span<const std::uint8_t> modulus,
                                       std::uint32_t exponent) {
  std::vector<std::uint8_t> exponentBytes;
  // Leading zero bytes are skipped, but a zero after a nonzero byte is kept: 65537 is 00 01 00 01
  // in four bytes and becomes 01 00 01.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(exponent >> shift);
    if (byte != 0 || !exponentBytes.empty()) exponentBytes.push_back(byte);
  }
  // Zeroed, so that the prime lengths stay 0: a public blob carries no primes.
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  // Needs a modulus with a nonzero first byte. 128 bytes starting with 0x80 give 8 * 127 + 8 =
  // 1024 bits; starting with 0x01 they give 1017.
  header.BitLength =
      static_cast<ULONG>(8 * (modulus.size() - 1) + std::bit_width(unsigned{modulus[0]}));
  header.cbPublicExp = static_cast<ULONG>(exponentBytes.size());
  header.cbModulus = static_cast<ULONG>(modulus.size());
  std::vector<std::uint8_t> blob(sizeof header);
  std::memcpy(blob.data(), &header, sizeof header);
  blob.insert(blob.end(), exponentBytes.begin(), exponentBytes.end());
  blob.insert(blob.end(), modulus.begin(), modulus.end());
  return blob;
}

}  // namespace

SignatureVerdict checkSha1Signature(const RsaPublicKey& key, std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> signature) {
  const std::optional<RsaNumbers> numbers = significantNumbers(key, signature);
  const BCRYPT_ALG_HANDLE provider = rsaProvider();
  const std::optional<Sha1Digest> digest = sha1(message);
  // A library that cannot hash or open its provider gives the same verdict as unusable numbers.
  if (!numbers || provider == nullptr || !digest) return SignatureVerdict::Bad;
  std::vector<std::uint8_t> blob = publicBlobOf(numbers->modulus, key.exponent);
  BCRYPT_KEY_HANDLE publicKey = nullptr;
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(provider, nullptr, BCRYPT_RSAPUBLIC_BLOB, &publicKey,
                                          blob.data(), static_cast<ULONG>(blob.size()), 0))) {
    return SignatureVerdict::Bad;
  }
  // CNG declares these inputs as pointers to non-const bytes, so the digest and signature are
  // copied into buffers of their own.
  Sha1Digest hash = *digest;
  std::vector<std::uint8_t> signatureBytes(numbers->signature.begin(), numbers->signature.end());
  BCRYPT_PKCS1_PADDING_INFO padding{};
  padding.pszAlgId = BCRYPT_SHA1_ALGORITHM;
  const NTSTATUS status = BCryptVerifySignature(
      publicKey, &padding, hash.data(), static_cast<ULONG>(hash.size()), signatureBytes.data(),
      static_cast<ULONG>(signatureBytes.size()), BCRYPT_PAD_PKCS1);
  // The status is kept aside so that the key is released whichever verdict follows.
  BCryptDestroyKey(publicKey);
  return BCRYPT_SUCCESS(status) ? SignatureVerdict::Good : SignatureVerdict::Bad;
}

}  // namespace zelk::platform
