/*
 * Sorts packages by magic first, then turns the stored key and signature into the byte order the
 * platform library takes, and has it check the signed range of the first block.
 */
#include "verify/console_signature.h"

#include <array>
#include <cstdint>

#include "platform/rsa_signature.h"
#include "stfs/layout.h"

namespace zelk {
namespace {

// A read past the end gives no value, which equals no byte, so a block shorter than the magic is
// not CON.
bool isCon(ByteView firstBlock) {
  const std::string_view magic = kMagics[0];
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (read8(firstBlock, i) != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

}  // namespace

SignatureState checkConsoleSignature(ByteView firstBlock) {
  if (!isCon(firstBlock)) return SignatureState::NotCheckable;
  // Must come before the subspan below, which needs the whole signed range to be there.
  if (!fitsInside(firstBlock.size(), kSignedFrom, kSignedEnd - kSignedFrom)) {
    return SignatureState::Bad;
  }
  // The modulus's words go least significant first, each big-endian within; the signature is
  // one little-endian number. The library takes both most significant byte first.
  std::array<std::uint8_t, kModulusSize> modulus{};
  std::array<std::uint8_t, kModulusSize> signature{};
  constexpr std::size_t kWords = kModulusSize / kModulusWordSize;
  for (std::size_t i = 0; i < kModulusSize; ++i) {
    const std::size_t word = i / kModulusWordSize;
    // Output byte 0 is the first byte of the last stored word; signature byte 0 is the last stored
    // byte.
    const std::size_t stored = (kWords - 1 - word) * kModulusWordSize + i % kModulusWordSize;
    modulus[i] = read8(firstBlock, kCertificateModulusOffset + stored).value_or(0);
    signature[i] = read8(firstBlock, kPackageSignatureOffset + (kModulusSize - 1 - i)).value_or(0);
  }
  const platform::RsaPublicKey key{modulus,
                                   read32be(firstBlock, kCertificateExponentOffset).value_or(0)};
  const platform::SignatureVerdict verdict = platform::checkSha1Signature(
      key, firstBlock.subspan(kSignedFrom, kSignedEnd - kSignedFrom), signature);
  // NotCheckable is kept for other magics, so a CON package ends as Good or Bad.
  return verdict == platform::SignatureVerdict::Good ? SignatureState::Good : SignatureState::Bad;
}

}  // namespace zelk
