// Checking an RSA signature (PKCS#1 v1.5 padding over a SHA-1 digest) with a public key that the
// caller supplies: the system's cryptography library does the arithmetic.
#pragma once

#include <cstdint>
#include <span>

namespace zelk::platform {

struct RsaPublicKey {
  std::span<const std::uint8_t> modulus;  // big-endian, most significant byte first
  std::uint32_t exponent = 0;
};

enum class SignatureVerdict { Good, Bad };

// Whether `signature` (big-endian, as long as the modulus) signs SHA-1 of `message` with `key`.
// A key the library will not take (a zero modulus, an even exponent) is Bad, as is any failure.
SignatureVerdict checkSha1Signature(const RsaPublicKey& key, std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> signature);

}  // namespace zelk::platform
