#include "platform/sha1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::platform {
namespace {

std::string hexOf(const Sha1Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

// The first two are the standard's own examples. The block is byte i = 7 * i mod 256 for i below
// 4096, its digest from `openssl dgst -sha1`.
TEST(Sha1, KnownAnswers) {
  std::vector<std::uint8_t> block(4096);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(7 * i);
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* digest;
  } cases[] = {
      {"nothing", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"a block", block, "9412c7e4bcc7e0573b1a84af05c7429b05b658f4"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::optional<Sha1Digest> digest = sha1(test.bytes);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(hexOf(*digest), test.digest);
  }
}

}  // namespace
}  // namespace zelk::platform
