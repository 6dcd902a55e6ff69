// clang-format off
#include <windows.h>  // first: bcrypt.h needs what it defines
// clang-format on
#include <bcrypt.h>

#include <limits>

#include "platform/sha1.h"

namespace zelk::platform {

namespace {

// Opened once: opening a provider is slow, and mingw's headers have no SHA-1 pseudo-handle. A
// provider's handle may hash on several threads at once.
BCRYPT_ALG_HANDLE sha1Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
    return BCRYPT_SUCCESS(status) ? opened : nullptr;
  }();
  return provider;
}

}  // namespace

std::optional<Sha1Digest> sha1(std::span<const std::uint8_t> bytes) {
  const BCRYPT_ALG_HANDLE provider = sha1Provider();
  // One call takes at most 4 GiB - 1 bytes; nothing here hashes more than a header at once.
  if (provider == nullptr || bytes.size() > std::numeric_limits<ULONG>::max()) return std::nullopt;
  Sha1Digest digest{};
  // The input is only read, whatever the declaration says.
  auto* input = const_cast<PUCHAR>(bytes.data());
  const NTSTATUS status = BCryptHash(provider, nullptr, 0, input, static_cast<ULONG>(bytes.size()),
                                     digest.data(), static_cast<ULONG>(digest.size()));
  if (!BCRYPT_SUCCESS(status)) return std::nullopt;
  return digest;
}

}  // namespace zelk::platform
