/*
 * Checks that generated keys and the signature checker agree, making signatures with one and
 * verifying them with the other. The first test covers the shape of the modulus and a changed
 * message; the second covers a foreign key and a key that has been moved. Both make fresh keys on
 * each run, so they assert relations between results and not fixed bytes.
 */
#include "platform/rsa_signing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/rsa_signature.h"

namespace zelk::platform {
namespace {

TEST(RsaSigning, AMadeKeySignsWhatItsPublicHalfChecks) {
  const std::optional<RsaSigningKey> key = RsaSigningKey::generate(1024);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->modulus().size(), 128u);
  EXPECT_GE(key->modulus()[0], 0x80) << "a modulus of all 1024 bits";
  EXPECT_EQ(key->modulus()[127] & 1, 1) << "an odd modulus";

  const std::vector<std::uint8_t> message(280, 0x5A);
  const std::optional<std::vector<std::uint8_t>> signature = key->signSha1(message);
  ASSERT_TRUE(signature.has_value());
  ASSERT_EQ(signature->size(), 128u);
  const RsaPublicKey publicKey{key->modulus(), RsaSigningKey::kExponent};
  EXPECT_EQ(checkSha1Signature(publicKey, message, *signature), SignatureVerdict::Good);

  std::vector<std::uint8_t> other = message;
  // Flips one bit in the last byte, 0x5A to 0xDA, so a digest that missed the end of the message
  // would be noticed.
  other[279] ^= 0x80;
  EXPECT_EQ(checkSha1Signature(publicKey, other, *signature), SignatureVerdict::Bad);
  const std::optional<std::vector<std::uint8_t>> otherSignature = key->signSha1(other);
  ASSERT_TRUE(otherSignature.has_value());
  // This padding has no random part, so the difference comes from the message.
  EXPECT_NE(*otherSignature, *signature);
  EXPECT_EQ(checkSha1Signature(publicKey, other, *otherSignature), SignatureVerdict::Good);
}

TEST(RsaSigning, ASignatureIsGoodUnderItsOwnKeyOnly) {
  std::optional<RsaSigningKey> first = RsaSigningKey::generate(1024);
  const std::optional<RsaSigningKey> second = RsaSigningKey::generate(1024);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Copied out, so that the last check does not depend on `first` after it has been moved from.
  const std::vector<std::uint8_t> firstModulus(first->modulus().begin(), first->modulus().end());
  // With equal moduli the Bad verdict expected below would prove nothing.
  ASSERT_NE(firstModulus,
            std::vector<std::uint8_t>(second->modulus().begin(), second->modulus().end()));
  const std::vector<std::uint8_t> message = {'s', 'i', 'g', 'n'};
  const auto signature = first->signSha1(message);
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(checkSha1Signature({second->modulus(), RsaSigningKey::kExponent}, message, *signature),
            SignatureVerdict::Bad);

  // Moved, the key keeps signing as itself.
  const RsaSigningKey moved = std::move(*first);
  const auto again = moved.signSha1(message);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(checkSha1Signature({firstModulus, RsaSigningKey::kExponent}, message, *again),
            SignatureVerdict::Good);
}

}  // namespace
}  // namespace zelk::platform
