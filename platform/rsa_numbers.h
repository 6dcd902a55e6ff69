// The numbers both twins of checkSha1Signature hand their library, checked the same way first so
// that the twins agree on every key that no console would make.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/rsa_signature.h"

namespace zelk::platform {

struct RsaNumbers {
  std::span<const std::uint8_t> modulus;    // big-endian, no leading zero byte
  std::span<const std::uint8_t> signature;  // big-endian, as long as that modulus
};

// The modulus without its leading zero bytes and the signature without as many, which must be
// zero too. Nothing when no signature can be good: a zero modulus, a signature not as long as the
// modulus, an exponent below 3 or even (with 1, any padded block would sign itself).
std::optional<RsaNumbers> significantNumbers(const RsaPublicKey& key,
                                             std::span<const std::uint8_t> signature);

}  // namespace zelk::platform
