#include <openssl/evp.h>

#include "platform/sha1.h"

namespace zelk::platform {

namespace {

// Fetched once: an implicit fetch on every digest would look the algorithm up each time.
const EVP_MD* sha1Method() {
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return method;
}

}  // namespace

std::optional<Sha1Digest> sha1(std::span<const std::uint8_t> bytes) {
  const EVP_MD* method = sha1Method();
  if (method == nullptr) return std::nullopt;
  Sha1Digest digest{};
  unsigned length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, method, nullptr) != 1 ||
      length != kSha1Size) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace zelk::platform
