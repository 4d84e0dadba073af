/*
 * Checks the pixels of the same kind of patch strips drawn into an RGBA image. At 254 dpi a
 * millimetre is 10 pixels, so a 5000 µm bar is 50 pixels wide and each full patch 50 pixels high.
 */
#include "core/marks/density_bars_raster.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tq::output {
namespace {

std::vector<std::uint8_t> px(const image::RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  return {img.at(x, y), img.at(x, y) + 4};
}
const std::vector<std::uint8_t> kClear{0, 0, 0, 0};

TEST(DensityBarsRaster, StripsPatchesAndLimits) {
  const std::vector<std::uint8_t> cyan{0, 255, 255, 255}, magenta{255, 0, 255, 255}, white{255, 255, 255, 255};
  // Two strips of 50 pixels need 100, so a width of 99 leaves the image untouched.
  image::RgbaImage narrow(99, 300);
  draw_density_bars_raster(narrow, 5000, 0, 254);
  EXPECT_EQ(narrow, image::RgbaImage(99, 300));

  image::RgbaImage full(100, 320);
  draw_density_bars_raster(full, 5000, -3000, 254);  // negative offset counts as 0
  EXPECT_EQ(px(full, 0, 0), cyan);
  EXPECT_EQ(px(full, 99, 49), cyan);
  EXPECT_EQ(px(full, 50, 50), magenta);
  EXPECT_EQ(px(full, 10, 200), white);
  EXPECT_EQ(px(full, 10, 250), cyan);  // the sixth patch
  EXPECT_EQ(px(full, 10, 319), magenta);  // the seventh, cut by the bottom edge

  image::RgbaImage wide(300, 60);
  draw_density_bars_raster(wide, 5000, 1000, 254);
  // The offset of 10 pixels puts the left strip at columns 10 to 59 and the right one at 300 − 10
  // − 50 = 240 to 289.
  EXPECT_EQ(px(wide, 9, 0), kClear);
  EXPECT_EQ(px(wide, 10, 0), cyan);
  EXPECT_EQ(px(wide, 59, 0), cyan);
  EXPECT_EQ(px(wide, 60, 0), kClear);
  EXPECT_EQ(px(wide, 240, 0), cyan);
  EXPECT_EQ(px(wide, 289, 0), cyan);
  EXPECT_EQ(px(wide, 290, 0), kClear);
}

}  // namespace
}  // namespace tq::output
