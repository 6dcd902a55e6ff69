// SHA-1, from the system's cryptography library: the hash a package keeps over each of its blocks,
// its hash tables and its header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zelk::platform {

inline constexpr std::size_t kSha1Size = 20;
using Sha1Digest = std::array<std::uint8_t, kSha1Size>;

// The digest of `bytes`; nothing when the library could not give one. Safe to call from several
// threads at once.
std::optional<Sha1Digest> sha1(std::span<const std::uint8_t> bytes);

}  // namespace zelk::platform
