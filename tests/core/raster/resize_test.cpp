/*
 * Checks the resizing of RGBA images and of single-channel masks. Several cases loop over the
 * filters in kFilters and hold the result against a property that needs no reference image, such
 * as exact size, a kept solid colour or no colour leaking out of transparent pixels. Where
 * resize_rgba and resize_rgba_general are compared directly they may differ by two levels per
 * byte, while a hash over resize_rgba alone fixes its exact bytes.
 */
#include "core/raster/resize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/support/raster_fixtures.hpp"

namespace tq::output {
namespace {

using testing::gradient;
using testing::solid;

constexpr ResizeFilter kFilters[] = {ResizeFilter::Nearest, ResizeFilter::Triangle, ResizeFilter::CatmullRom,
                                     ResizeFilter::Gaussian, ResizeFilter::Lanczos3};

TEST(ResizeRgba, ExactSizeAndTransparencyWithEveryFilter) {
  const image::RgbaImage clear(37, 11);
  for (const ResizeFilter f : kFilters) {
    for (const auto& [w, h] : {std::pair{300u, 1u}, std::pair{5u, 40u}, std::pair{1u, 1u}}) {
      const image::RgbaImage out = resize_rgba(clear, w, h, f);
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      // An alpha-weighted colour average has a total weight of 0 here, and the result must still
      // be all zero bytes.
      EXPECT_EQ(out, image::RgbaImage(w, h)) << static_cast<int>(f);
      EXPECT_EQ(resize_rgba_general(clear, w, h, f), image::RgbaImage(w, h));
    }
  }
}

TEST(ResizeRgba, SameSizeKeepsOpaquePixels) {
  const image::RgbaImage src = gradient(23, 17);
  for (const ResizeFilter f : kFilters) {
    if (f == ResizeFilter::Gaussian) continue;  // blurs at any scale
    // At scale 1 the other kernels are zero at every whole-pixel distance but 0, so each output
    // pixel takes its own source pixel alone and must come back unchanged.
    EXPECT_EQ(resize_rgba(src, 23, 17, f), src) << static_cast<int>(f);
    EXPECT_EQ(resize_rgba_general(src, 23, 17, f), src) << static_cast<int>(f);
  }
}

TEST(ResizeRgba, SolidColourStaysSolid) {
  const image::RgbaImage src = solid(40, 30, 200, 10, 90, 255);
  for (const ResizeFilter f : kFilters) {
    // The width shrinks (40 to 13) while the height grows (30 to 71). Filter weights that do not
    // sum to 1, also at the borders, would shift the colour.
    EXPECT_EQ(resize_rgba(src, 13, 71, f), solid(13, 71, 200, 10, 90, 255)) << static_cast<int>(f);
  }
}

TEST(ResizeRgba, TransparentColourDoesNotBleed) {
  // Left half opaque red, right half transparent green: no green may appear anywhere.
  image::RgbaImage src(8, 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      std::uint8_t* p = src.at(x, y);
      if (x < 4) {
        p[0] = 255, p[3] = 255;
      } else {
        p[1] = 255;
      }
    }
  }
  for (const ResizeFilter f : kFilters) {
    for (const bool general : {false, true}) {
      const image::RgbaImage out = general ? resize_rgba_general(src, 5, 3, f) : resize_rgba(src, 5, 3, f);
      for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        // Red is the only colour with any alpha, so each visible output pixel must be full red
        // however faint it is, and a pixel with alpha 0 must have its colour cleared too.
        if (out.pixels[i + 3] == 0) {
          EXPECT_EQ(out.pixels[i], 0);
        } else {
          EXPECT_EQ(out.pixels[i], 255) << static_cast<int>(f) << " general " << general;
        }
        EXPECT_EQ(out.pixels[i + 1], 0) << static_cast<int>(f) << " general " << general;
      }
    }
  }
}

TEST(ResizeRgba, VectorisedAndGeneralPathsAgree) {
  const image::RgbaImage src = gradient(64, 48, 180);
  for (const ResizeFilter f : kFilters) {
    const image::RgbaImage a = resize_rgba(src, 29, 97, f);
    const image::RgbaImage b = resize_rgba_general(src, 29, 97, f);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
      EXPECT_LE(std::abs(int{a.pixels[i]} - int{b.pixels[i]}), 2) << static_cast<int>(f) << " at " << i;
    }
  }
}

TEST(ResizeRgba, ShortBufferFallsBackWithMissingPixelsTransparent) {
  image::RgbaImage src = solid(4, 4, 9, 9, 9, 255);
  src.pixels.resize(4 * 4 * 2);  // only the top two rows
  const image::RgbaImage out = resize_rgba(src, 4, 4, ResizeFilter::Nearest);
  EXPECT_EQ(out.at(0, 0)[3], 255);
  EXPECT_EQ(out.at(0, 3)[3], 0);
}

TEST(ResizeRgba, NearestPicksSourcePixels) {
  const image::RgbaImage src = gradient(4, 2);
  const image::RgbaImage out = resize_rgba(src, 8, 4, ResizeFilter::Nearest);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // The gradient holds x in red and y in green, so the bytes name the source pixel: output
      // column 5 has its centre at 5.5 / 2 = 2.75, which lies in source column 2.
      EXPECT_EQ(out.at(x, y)[0], x / 2);
      EXPECT_EQ(out.at(x, y)[1], y / 2);
    }
  }
}

// Noise with every alpha, down and up on either axis: the resized bytes are pinned by a hash, so
// that a faster inner loop cannot change a single preview pixel.
TEST(ResizeRgba, ResultsArePinnedToTheBit) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{97, 61, 23, 41}, {40, 40, 91, 13}, {301, 7, 5, 3}, {640, 480, 31, 23}};
  std::uint64_t hash = 1469598103934665603ull;
  std::uint32_t seed = 7;
  for (const Case& c : cases) {
    image::RgbaImage src(c.sw, c.sh);
    for (std::uint8_t& b : src.pixels) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(seed >> 24);
    }
    for (const ResizeFilter f : kFilters) {
      // The hash depends on order and the seed runs on from case to case, so reordering cases or
      // filters changes the pinned value even when the resize is the same.
      for (const std::uint8_t b : resize_rgba(src, c.dw, c.dh, f).pixels) hash = (hash ^ b) * 1099511628211ull;
    }
  }
  EXPECT_EQ(hash, 12484935748186782975ull);
}

// The background model's 1024 × 1024 mask brought to the artwork's size.
TEST(ResizeMask, KeepsLevelsAndCopiesTheSameSize) {
  std::vector<std::uint8_t> mask(1024 * 1024, 77);
  mask[5] = 0;
  // The single 0 among the 77s would spread to its neighbours if the same size were filtered
  // instead of copied.
  EXPECT_EQ(resize_mask(mask, 1024, 1024, 1024, 1024), mask);
  // A left half of 0 and a right half of 255, shrunk to 4 × 2 and enlarged to 4096 × 1.
  std::vector<std::uint8_t> split(1024 * 1024);
  for (std::size_t y = 0; y < 1024; ++y) std::fill_n(split.begin() + y * 1024 + 512, 512, 255);
  // Shrinking widens the triangle to the ratio (256 source pixels each side): the edge blurs evenly.
  EXPECT_EQ(resize_mask(split, 1024, 1024, 4, 2), (std::vector<std::uint8_t>{0, 32, 223, 255, 0, 32, 223, 255}));
  auto big = resize_mask(split, 1024, 1024, 4096, 1);
  // The end centres fall outside the source (-0.375 and 1023.375). The weights left inside must be
  // scaled back to 1, or the last value would be 0.625 * 255 instead of 255.
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(big[4095], 255);
  // 0.375 * 255 = 95.625, which rounds to 96.
  EXPECT_EQ(big[2047], 96);  // centre 511.375 - weights 0.625 (0) and 0.375 (255)
}

}  // namespace
}  // namespace tq::output
