// Signing a package as a console signs a CON package: the console's certificate at 0x004 with its
// public key, and at 0x1AC the signature over bytes 0x22C-0x343 (the licence entries, the header
// hash and the header size). The key is made when first needed and lives only in the process's
// memory; this is test support, never installed.
//
// Certificate, as the console writes it:
//   0x004  2 bytes  BE   certificate size, 0x01A8
//   0x006  5 bytes       console id
//   0x00B  20 bytes      part number, ASCII
//   0x01F  1 byte        console type, 2 (retail)
//   0x020  8 bytes       date, ASCII "MM-DD-YY"
//   0x028  4 bytes  BE   public exponent
//   0x02C  128 bytes     modulus: 16 eight-byte big-endian words, the least significant first
//   0x0AC  256 bytes     the certificate's own signature, by a key no package holds: left zero
//   0x1AC  128 bytes     package signature: one little-endian integer (the big-endian one reversed)
#pragma once

#include <cstdint>
#include <span>

#include "builder/package_builder.h"

namespace zelk::builder {

inline constexpr std::size_t kConsoleKeyBytes = 128;

// Writes a certificate for the public key `modulus` (big-endian, 128 bytes) and `exponent`, and
// `signature` (big-endian, 128 bytes), each in the package's own order. False, and nothing
// written, when a number is not 128 bytes long or the package ends before the signature's end.
bool placeConsoleSignature(Bytes& package, std::span<const std::uint8_t> modulus,
                           std::uint32_t exponent, std::span<const std::uint8_t> signature);

// Signs bytes 0x22C-0x343 as they stand with the process's key and places that key and the
// signature. False when the key or the signature could not be made.
bool signAsConsole(Bytes& package);

// The header hash written again, and when the package carries a certificate (its size field
// says 0x01A8) the signature too, with the process's key: for a header changed after building.
void resealHeader(Bytes& package);

}  // namespace zelk::builder
