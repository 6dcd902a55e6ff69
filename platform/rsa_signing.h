// Making an RSA key and signing with it (PKCS#1 v1.5 padding over a SHA-1 digest), for tests that
// need packages signed as a console signs them. A library of its own, apart from the tool's
// platform layer: only the package builder links it, so nothing installed can sign, and no key is
// kept anywhere but in the memory of the process that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zelk::platform {

class RsaSigningKey {
 public:
  // The public exponent of every key made here: the one both libraries make by default.
  static constexpr std::uint32_t kExponent = 65537;

  // A new key whose modulus has `bits` bits; nothing when the library will not make one.
  static std::optional<RsaSigningKey> generate(unsigned bits);

  RsaSigningKey(RsaSigningKey&& other) noexcept;
  RsaSigningKey& operator=(RsaSigningKey&& other) noexcept;
  ~RsaSigningKey();

  // Big-endian, most significant byte first, as many bytes as the key's bits take.
  std::span<const std::uint8_t> modulus() const { return modulus_; }
  // The signature of SHA-1 of `message`, big-endian and as long as the modulus; nothing when the
  // library could not sign.
  std::optional<std::vector<std::uint8_t>> signSha1(std::span<const std::uint8_t> message) const;

 private:
  struct Handle;  // the library's own key, in each twin
  RsaSigningKey(std::unique_ptr<Handle> handle, std::vector<std::uint8_t> modulus);

  std::unique_ptr<Handle> handle_;
  std::vector<std::uint8_t> modulus_;
};

}  // namespace zelk::platform
