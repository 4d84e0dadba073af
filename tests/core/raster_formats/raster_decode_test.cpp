// The decoding of PNG, JPEG and TIFF bytes to RGBA: the colour conversions, the CMYK fallback
// reader, and the pixel limit and decoding budget checked on the header.
#include "core/raster_formats/raster_decode.hpp"

#include <gtest/gtest.h>

#include "tests/core/import/import_fixtures.hpp"

namespace tq::import {
namespace {

using namespace testing;

TEST(DecodeRaster, CmykConversion) {
  // Samples (C, M, Y, K) per pixel, converted by the codec and by the fallback reader alike.
  const std::vector<std::array<std::uint8_t, 4>> samples = {{0, 0, 0, 0}, {255, 0, 0, 0}, {10, 20, 30, 255}, {100, 50, 0, 51}};
  const std::vector<std::array<std::uint8_t, 4>> rgba = {{255, 255, 255, 255}, {0, 255, 255, 255}, {0, 0, 0, 255}, {124, 164, 204, 255}};
  const Bytes tiff = tiff_bytes(PHOTOMETRIC_SEPARATED, 4, 8, 4, 1, [&](std::uint32_t x, auto, int s) { return samples[x][s]; });
  const auto codec = decode_raster_image(tiff, 1000);
  const auto fallback = cmyk_tiff_to_rgba(tiff);
  ASSERT_TRUE(codec);
  ASSERT_TRUE(fallback);
  for (std::uint32_t x = 0; x < 4; ++x) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(fallback->at(x, 0)[c], rgba[x][c]) << x << "/" << c;
      EXPECT_NEAR(codec->at(x, 0)[c], rgba[x][c], 1) << x << "/" << c;
    }
  }
  EXPECT_FALSE(cmyk_tiff_to_rgba(tiff_bytes(PHOTOMETRIC_SEPARATED, 4, 16, 4, 1, [](auto, auto, int) { return 0; })));
  EXPECT_FALSE(cmyk_tiff_to_rgba(tiff_bytes(PHOTOMETRIC_RGB, 3, 8, 4, 1, [](auto, auto, int) { return 0; })));
}

TEST(DecodeRaster, ConversionsToRgba) {
  // Grey spread over R, G, B; 16-bit reduced; unassociated TIFF alpha kept straight.
  const auto grey = decode_raster_image(tiff_bytes(PHOTOMETRIC_MINISBLACK, 1, 16, 2, 1, [](auto, auto, int) { return 0x8000; }), 100);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->at(0, 0)[0], 128);
  EXPECT_EQ(grey->at(0, 0)[1], 128);
  EXPECT_EQ(grey->at(0, 0)[3], 255);
  const auto alpha = decode_raster_image(
      tiff_bytes(PHOTOMETRIC_RGB, 4, 8, 2, 1, [](auto, auto, int s) { return s == 3 ? 128 : 200; }, std::nullopt, true), 100);
  ASSERT_TRUE(alpha);
  EXPECT_NEAR(alpha->at(0, 0)[0], 200, 1);
  EXPECT_EQ(alpha->at(0, 0)[3], 128);
  const auto jpeg = decode_raster_image(jpeg_bytes(8, 8, 1, Jfif{}, std::nullopt, 90), 100);
  ASSERT_TRUE(jpeg);
  EXPECT_NEAR(jpeg->at(3, 3)[2], 90, 1);
  EXPECT_EQ(jpeg->at(3, 3)[3], 255);
}

TEST(DecodeRaster, Limits) {
  const Bytes png = png_bytes(solid(50, 40, 1, 2, 3, 255));
  EXPECT_TRUE(decode_raster_image(png, 2000));  // exactly at the pixel limit
  const auto over = decode_raster_image(png, 1999);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().too_large);
  const Bytes jpeg = jpeg_bytes(50, 40, 3, Jfif{});
  EXPECT_TRUE(decode_raster_image(jpeg, 2000));
  EXPECT_TRUE(decode_raster_image(jpeg, 1999).error().too_large);
  // A header promising more than the decoding budget fails before any pixel is decoded: a PNG
  // of 20000 × 20000 RGBA pixels (1.6 GB) with no image data at all.
  Bytes huge = png;
  const std::uint8_t side[4] = {0, 0, 0x4E, 0x20};
  std::copy(side, side + 4, huge.begin() + 16);
  std::copy(side, side + 4, huge.begin() + 20);
  const Bytes ihdr_data(huge.begin() + 16, huge.begin() + 29);
  const Bytes fixed = output::png_chunk("IHDR", ihdr_data);
  std::copy(fixed.begin(), fixed.end(), huge.begin() + 8);
  const auto budget = decode_raster_image(huge, 1'000'000'000);
  ASSERT_FALSE(budget);
  EXPECT_FALSE(budget.error().too_large);
  EXPECT_TRUE(budget.error().over_budget);
  EXPECT_EQ(budget.error().text, "image of 20000x20000 px exceeds the decoder's memory limit of 512 MiB");
}

}  // namespace
}  // namespace tq::import
