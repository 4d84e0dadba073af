/*
 * Checks that the codec uses the standard alphabet with required padding, and that decoding
 * accepts just the one canonical spelling of some bytes. Errors are compared by exact text,
 * including the offset.
 */
#include "core/base64/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tq::base64 {
namespace {

std::string as_text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

TEST(Base64, RoundTripsEveryRemainder) {
  const struct {
    std::string plain, coded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
               {"\xfb\xef", "++8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.plain), c.coded);
    auto back = decode(c.coded);
    ASSERT_TRUE(back) << c.coded << ": " << back.error();
    EXPECT_EQ(as_text(*back), c.plain);
  }
  // Covers each byte value once; 256 = 3 × 85 + 1, so the text also ends in a padded group.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(decode(encode(all)).value(), all);
}

// Symbols are reported by character code, so 32 is a space. Leftover bits must be zero: in "Zh=="
// the "h" is 33, binary 100001, and one byte uses only its top two bits, leaving 0001.
TEST(Base64, RefusesNonCanonicalText) {
  const struct {
    std::string coded, error;
  } cases[] = {
      {"Zm9v YQ==", "Invalid symbol 32, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},  // padding in the middle
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zg=\n", "Invalid symbol 10, offset 3."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vY===", "Invalid input length: 5"},
      {"Zg", "Invalid padding"},  // padding is required
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // bits beyond the one byte
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = decode(c.coded);
    ASSERT_FALSE(r) << c.coded;
    EXPECT_EQ(r.error(), c.error) << c.coded;
  }
}

}  // namespace
}  // namespace tq::base64
