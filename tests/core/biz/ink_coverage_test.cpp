#include "core/biz/ink_coverage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tq::biz {
namespace {

struct CoverageCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> rgba;
  InkCoverage expected;
};

TEST(InkCoverage, SeparatesPixelsWeightedByOpacity) {
  const double half = 128.0 / 255.0;
  const CoverageCase cases[] = {
      {"transparent", 2, 2, std::vector<std::uint8_t>(16, 0), {0, 0, 0, 0, 0, 0}},
      {"opaque black", 1, 1, {0, 0, 0, 255}, {0, 0, 0, 1, 1, 1}},
      {"opaque white", 1, 1, {255, 255, 255, 255}, {0, 0, 0, 0, 1, 1}},
      {"opaque red", 1, 1, {255, 0, 0, 255}, {0, 1, 1, 0, 1, 1}},
      {"cyan beside transparent", 2, 1, {0, 255, 255, 255, 9, 9, 9, 0}, {0.5, 0, 0, 0, 0.5, 0.5}},
      {"half-transparent black", 1, 1, {0, 0, 0, 128}, {0, 0, 0, half, half, 1}},
      // A transparent pixel's colour counts nothing, whatever it is.
      {"colour under alpha 0", 1, 2, {255, 0, 0, 0, 0, 0, 0, 255}, {0, 0, 0, 0.5, 0.5, 0.5}},
      {"no pixels", 0, 5, {}, {0, 0, 0, 0, 0, 0}},
      // A buffer shorter than width × height: the missing pixels are transparent, still counted.
      {"short buffer", 2, 2, {0, 0, 0, 255}, {0, 0, 0, 0.25, 0.25, 0.25}},
  };
  for (const auto& c : cases) {
    const InkCoverage got = estimate_ink_coverage(c.width, c.height, c.rgba);
    EXPECT_DOUBLE_EQ(got.c, c.expected.c) << c.name;
    EXPECT_DOUBLE_EQ(got.m, c.expected.m) << c.name;
    EXPECT_DOUBLE_EQ(got.y, c.expected.y) << c.name;
    EXPECT_DOUBLE_EQ(got.k, c.expected.k) << c.name;
    EXPECT_DOUBLE_EQ(got.alpha, c.expected.alpha) << c.name;
    EXPECT_DOUBLE_EQ(got.covered, c.expected.covered) << c.name;
  }
}

TEST(InkCoverage, MixedColourSeparatesAroundBlack) {
  // (51, 102, 153) at full opacity: K = 1 - 0.6, and each colour is what is left of it above K.
  const InkCoverage got = estimate_ink_coverage(1, 1, std::vector<std::uint8_t>{51, 102, 153, 255});
  EXPECT_NEAR(got.k, 0.4, 1e-12);
  EXPECT_NEAR(got.c, 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(got.m, 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(got.y, 0.0, 1e-12);
}

}  // namespace
}  // namespace tq::biz
