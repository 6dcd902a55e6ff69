/*
 * Screens a key and signature before the library sees them, and strips leading zeros from both
 * alike.
 */
#include "platform/rsa_numbers.h"

#include <algorithm>
#include <cstddef>

namespace zelk::platform {

std::optional<RsaNumbers> significantNumbers(const RsaPublicKey& key,
                                             std::span<const std::uint8_t> signature) {
  if (key.exponent < 3 || key.exponent % 2 == 0 || signature.size() != key.modulus.size()) {
    return std::nullopt;
  }
  const auto isZero = [](std::uint8_t byte) { return byte == 0; };
  const auto leading = static_cast<std::size_t>(
      std::find_if_not(key.modulus.begin(), key.modulus.end(), isZero) - key.modulus.begin());
  // The equal lengths checked above keep this range inside the signature. A nonzero byte in it
  // would make the signature larger than the modulus.
  if (leading == key.modulus.size() ||
      !std::all_of(signature.begin(), signature.begin() + static_cast<std::ptrdiff_t>(leading),
                   isZero)) {
    return std::nullopt;
  }
  // Both spans view the caller's bytes, which must outlive the result.
  return RsaNumbers{key.modulus.subspan(leading), signature.subspan(leading)};
}

}  // namespace zelk::platform
