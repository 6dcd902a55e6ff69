/*
 * Checks RSA signatures over SHA-1 with OpenSSL. The numbers are screened first, then built into a
 * public key through a parameter list, and that key drives a one-shot verification. A failure at
 * any of these steps ends as Bad.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "platform/rsa_numbers.h"
#include "platform/rsa_signature.h"

namespace zelk::platform {

namespace {

// OpenSSL objects each have their own free function, so each unique_ptr needs a matching deleter;
// it runs on early returns too.
struct FreeBignum {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
struct FreeParamBuilder {
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
struct FreeParams {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct FreeKeyContext {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeDigestContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using Bignum = std::unique_ptr<BIGNUM, FreeBignum>;
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;

Bignum bignumOf(std::span<const std::uint8_t> bigEndian) {
  return Bignum(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
}

// The public key from its two numbers, as the library's RSA key manager takes them.
Key publicKeyOf(std::span<const std::uint8_t> modulus, std::uint32_t exponent) {
  const Bignum n = bignumOf(modulus);
  const Bignum e(BN_new());
  const std::unique_ptr<OSSL_PARAM_BLD, FreeParamBuilder> builder(OSSL_PARAM_BLD_new());
  // A failed allocation shows up as null and a failed call as a result other than 1; the null
  // tests come first so that no call gets a null object.
  if (!n || !e || !builder || BN_set_word(e.get(), exponent) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  // The builder keeps only pointers to n and e until this call copies their values, so both must
  // still be alive here.
  const std::unique_ptr<OSSL_PARAM, FreeParams> params(OSSL_PARAM_BLD_to_param(builder.get()));
  const std::unique_ptr<EVP_PKEY_CTX, FreeKeyContext> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // Starting from null makes EVP_PKEY_fromdata allocate the key, which the returned Key then owns.
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return Key(key);
}

}  // namespace

SignatureVerdict checkSha1Signature(const RsaPublicKey& key, std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> signature) {
  // OpenSSL wants a signature exactly as long as the modulus without leading zeros: for a 129-byte
  // modulus that starts with one zero byte, that is 128 bytes, so the stripped spans are used from
  // here on.
  const std::optional<RsaNumbers> numbers = significantNumbers(key, signature);
  if (!numbers) return SignatureVerdict::Bad;
  const Key publicKey = publicKeyOf(numbers->modulus, key.exponent);
  const std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context(EVP_MD_CTX_new());
  // PKCS#1 v1.5 is the padding an RSA key verifies with unless told otherwise.
  if (!publicKey || !context ||
      EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA1", nullptr, nullptr, publicKey.get(),
                              nullptr) != 1) {
    return SignatureVerdict::Bad;
  }
  // Only 1 means a match; an error may be negative, which a plain truth test would take as Good.
  return EVP_DigestVerify(context.get(), numbers->signature.data(), numbers->signature.size(),
                          message.data(), message.size()) == 1
             ? SignatureVerdict::Good
             : SignatureVerdict::Bad;
}

}  // namespace zelk::platform
