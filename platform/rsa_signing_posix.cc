/*
 * Makes RSA keys and signs with them through OpenSSL's EVP interface. Generating puts the new key
 * into an owning handle, reads its modulus back as fixed-length bytes, and builds the signing
 * object from the two. Signing then borrows that handle for a digest context made anew for each
 * call. Any library failure on the way comes back as an empty optional, with what was allocated
 * released by its owner.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "platform/rsa_signing.h"

namespace zelk::platform {

// Sole owner of the key. Copying is deleted because two owners would free it twice; a moved
// RsaSigningKey passes on the pointer to this struct instead.
struct RsaSigningKey::Handle {
  EVP_PKEY* key = nullptr;
  explicit Handle(EVP_PKEY* made) : key(made) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { EVP_PKEY_free(key); }
};

namespace {

struct FreeKeyContext {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct FreeBignum {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
struct FreeDigestContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Returns a key the caller must free, or null when any step fails.
EVP_PKEY* newKey(unsigned bits) {
  const std::unique_ptr<EVP_PKEY_CTX, FreeKeyContext> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // The parameters keep the addresses of these two locals, which must therefore outlive the call
  // that sets them.
  unsigned keyBits = bits;
  std::uint32_t exponent = RsaSigningKey::kExponent;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &keyBits),
                               OSSL_PARAM_construct_uint32(OSSL_PKEY_PARAM_RSA_E, &exponent),
                               OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  // The order matters: the context must be set up for key generation before it accepts the size
  // and exponent, and both must be set before the key is made.
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_params(context.get(), params) != 1 ||
      EVP_PKEY_generate(context.get(), &key) != 1) {
    return nullptr;
  }
  return key;
}

std::optional<std::vector<std::uint8_t>> modulusOf(const EVP_PKEY* key, unsigned bits) {
  // Starting from null makes OpenSSL allocate the number, which is then ours to free.
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &number) != 1) return std::nullopt;
  const std::unique_ptr<BIGNUM, FreeBignum> modulus(number);
  // Rounded up to whole bytes: 1024 bits take 128, 1025 take 129. The number is padded with zeros
  // on the left, and one too long for the buffer is an error.
  std::vector<std::uint8_t> bytes((bits + 7) / 8);
  if (BN_bn2binpad(modulus.get(), bytes.data(), static_cast<int>(bytes.size())) < 0) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

RsaSigningKey::RsaSigningKey(std::unique_ptr<Handle> handle, std::vector<std::uint8_t> modulus)
    : handle_(std::move(handle)), modulus_(std::move(modulus)) {}
// Defaulted here, where Handle is complete, since destroying the unique_ptr needs its destructor.
RsaSigningKey::RsaSigningKey(RsaSigningKey&& other) noexcept = default;
RsaSigningKey& RsaSigningKey::operator=(RsaSigningKey&& other) noexcept = default;
RsaSigningKey::~RsaSigningKey() = default;

std::optional<RsaSigningKey> RsaSigningKey::generate(unsigned bits) {
  // Wrapped before the null check, so both early returns clean up; EVP_PKEY_free accepts null.
  auto handle = std::make_unique<Handle>(newKey(bits));
  if (handle->key == nullptr) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> made = modulusOf(handle->key, bits);
  if (!made) return std::nullopt;
  return RsaSigningKey(std::move(handle), std::move(*made));
}

std::optional<std::vector<std::uint8_t>> RsaSigningKey::signSha1(
    std::span<const std::uint8_t> message) const {
  const std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context(EVP_MD_CTX_new());
  // PKCS#1 v1.5 is the padding an RSA key signs with unless told otherwise.
  if (!context || EVP_DigestSignInit_ex(context.get(), nullptr, "SHA1", nullptr, nullptr,
                                        handle_->key, nullptr) != 1) {
    return std::nullopt;
  }
  std::size_t length = 0;
  // Without a buffer this call just reports the room a signature may need; the second call signs
  // and sets the length really used.
  if (EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
      1) {
    return std::nullopt;
  }
  signature.resize(length);
  return signature;
}

}  // namespace zelk::platform
