// clang-format off
#include <windows.h>  // first: bcrypt.h needs what it defines
// clang-format on
#include <bcrypt.h>

#include <cstring>

#include "platform/rsa_signing.h"
#include "platform/sha1.h"

namespace zelk::platform {

// Owns the CNG key. It starts out null so that generation can write the handle straight into it,
// and the destructor then releases the key even when a later step of generation fails.
struct RsaSigningKey::Handle {
  BCRYPT_KEY_HANDLE key = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (key != nullptr) BCryptDestroyKey(key);
  }
};

namespace {

// One provider serves all keys made by the process. A failure is remembered as null, after which
// generate returns nothing.
BCRYPT_ALG_HANDLE rsaProvider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_RSA_ALGORITHM, nullptr, 0);
    return BCRYPT_SUCCESS(status) ? opened : nullptr;
  }();
  return provider;
}

// Exports in two calls: the first has no buffer and reports the size, the second fills the blob,
// which is then cut to the size written.
std::optional<std::vector<std::uint8_t>> exported(BCRYPT_KEY_HANDLE key) {
  ULONG size = 0;
  if (!BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, 0, &size, 0))) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> blob(size);
  if (!BCRYPT_SUCCESS(
          BCryptExportKey(key, nullptr, BCRYPT_RSAPUBLIC_BLOB, blob.data(), size, &size, 0))) {
    return std::nullopt;
  }
  blob.resize(size);
  return blob;
}

// The modulus of the exported public blob, padded to the key's length; nothing unless the blob
// holds the exponent every key here has.
std::optional<std::vector<std::uint8_t>> modulusOf(const std::vector<std::uint8_t>& blob,
                                                   unsigned bits) {
  BCRYPT_RSAKEY_BLOB header{};
  if (blob.size() < sizeof header) return std::nullopt;
  // Copied out of the bytes rather than read in place, which avoids relying on their alignment.
  std::memcpy(&header, blob.data(), sizeof header);
  // The exponent follows the header and the modulus follows the exponent, so a three-byte exponent
  // puts the modulus 3 bytes past the header's end.
  const std::size_t modulusAt = sizeof header + header.cbPublicExp;
  const std::size_t length = (bits + 7) / 8;
  // These lengths come from the blob, so they are checked before anything is read by them. At most
  // 4 exponent bytes also means that the sum below fits in 32 bits.
  if (header.Magic != BCRYPT_RSAPUBLIC_MAGIC || header.cbModulus > length ||
      blob.size() < modulusAt + header.cbModulus || header.cbPublicExp > 4) {
    return std::nullopt;
  }
  // Big-endian: the bytes 01 00 01 give 1, then 256, then 65537.
  std::uint32_t exponent = 0;
  for (std::size_t i = sizeof header; i < modulusAt; ++i) exponent = exponent << 8 | blob[i];
  if (exponent != RsaSigningKey::kExponent) return std::nullopt;
  // Zeros go in front, keeping the value the same; the check above keeps this subtraction from
  // wrapping. A full 128-byte modulus for 1024 bits gets none.
  std::vector<std::uint8_t> modulus(length - header.cbModulus, 0);
  modulus.insert(modulus.end(), blob.begin() + static_cast<std::ptrdiff_t>(modulusAt),
                 blob.begin() + static_cast<std::ptrdiff_t>(modulusAt + header.cbModulus));
  return modulus;
}

}  // namespace

RsaSigningKey::RsaSigningKey(std::unique_ptr<Handle> handle, std::vector<std::uint8_t> modulus)
    : handle_(std::move(handle)), modulus_(std::move(modulus)) {}
// Defaulted in this file because the unique_ptr needs the complete Handle to destroy it.
RsaSigningKey::RsaSigningKey(RsaSigningKey&& other) noexcept = default;
RsaSigningKey& RsaSigningKey::operator=(RsaSigningKey&& other) noexcept = default;
RsaSigningKey::~RsaSigningKey() = default;

// CNG makes every RSA key with exponent 65537.
std::optional<RsaSigningKey> RsaSigningKey::generate(unsigned bits) {
  const BCRYPT_ALG_HANDLE provider = rsaProvider();
  auto handle = std::make_unique<Handle>();
  // CNG makes the key in two steps, and it cannot be used or exported until it is finalized.
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(BCryptGenerateKeyPair(provider, &handle->key, bits, 0)) ||
      !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(handle->key, 0))) {
    return std::nullopt;
  }
  const std::optional<std::vector<std::uint8_t>> blob = exported(handle->key);
  // A failed export and a blob that modulusOf rejects both end as nothing.
  std::optional<std::vector<std::uint8_t>> made = blob ? modulusOf(*blob, bits) : std::nullopt;
  if (!made) return std::nullopt;
  return RsaSigningKey(std::move(handle), std::move(*made));
}

std::optional<std::vector<std::uint8_t>> RsaSigningKey::signSha1(
    std::span<const std::uint8_t> message) const {
  // Not const, because CNG takes the digest through a pointer to non-const bytes.
  std::optional<Sha1Digest> digest = sha1(message);
  if (!digest) return std::nullopt;
  BCRYPT_PKCS1_PADDING_INFO padding{};
  // Names the hash that the padding records beside the digest; it has to match the hash really
  // used, or the signature will not verify.
  padding.pszAlgId = BCRYPT_SHA1_ALGORITHM;
  ULONG size = 0;
  // Asks for the signature's size only; the same arguments with a buffer then sign.
  if (!BCRYPT_SUCCESS(BCryptSignHash(handle_->key, &padding, digest->data(),
                                     static_cast<ULONG>(digest->size()), nullptr, 0, &size,
                                     BCRYPT_PAD_PKCS1))) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> signature(size);
  if (!BCRYPT_SUCCESS(BCryptSignHash(handle_->key, &padding, digest->data(),
                                     static_cast<ULONG>(digest->size()), signature.data(), size,
                                     &size, BCRYPT_PAD_PKCS1))) {
    return std::nullopt;
  }
  signature.resize(size);
  return signature;
}

}  // namespace zelk::platform
