/*
 * Pins how a rendered RGBA page becomes artwork, how thumbnails shrink and how faint alpha is
 * cleared, using synthetic images whose expected values can be worked out by hand. Most images
 * come from one helper that sets alpha alone, and single marked pixels show whether content
 * survived or moved. Physical sizes are in micrometres, so pixels convert as px / dpi × 25400.
 */
#include "core/import/rendered.hpp"

#include <gtest/gtest.h>

namespace tq::import {
namespace {

image::RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  image::RgbaImage img(w, h);
  // Pixels are four bytes with alpha last, so starting at 3 and stepping by 4 touches alpha alone.
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = alpha;
  return img;
}

TEST(ArtworkFromRgba, OpaqueRasterStaysWhole) {
  const auto img = filled(600, 300, 255);
  const auto out = artwork_from_rgba("sample.png", img, 300, 300, job::SourceType::Png, "h");
  EXPECT_FALSE(out.artwork.hasAlpha);
  EXPECT_FALSE(out.artwork.transparentBoundsUm);
  // 600 px / 300 dpi = 2 in = 50800 µm; the height is half of that.
  EXPECT_EQ(out.artwork.physicalWUm, 50800);
  EXPECT_EQ(out.artwork.physicalHUm, 25400);
  EXPECT_EQ(out.artwork.originalWPx, 600u);
  EXPECT_EQ(out.artwork.originalHPx, 300u);
  EXPECT_EQ(out.artwork.dpiX, 300.0);
  EXPECT_EQ(out.artwork.name, "sample.png");
  EXPECT_EQ(out.artwork.sourceHash, "h");
  EXPECT_EQ(out.artwork.colorMode, job::ColorMode::Rgb);
  EXPECT_FALSE(out.artwork.isVector);
  EXPECT_FALSE(out.artwork.thumbPath || out.artwork.sourcePage || out.artwork.pdfBleedUm ||
               out.artwork.embeddedAssetPath);
  EXPECT_EQ(out.artwork.id.size(), 36u);
  ASSERT_TRUE(out.raster);
  EXPECT_EQ(*out.raster, img);
}

TEST(ArtworkFromRgba, TransparentAndEmptyRastersHaveNoBounds) {
  // A fully transparent page has no content box to crop to, so it is kept whole and reports no
  // alpha, just like a zero-size image.
  for (const auto& img : {filled(40, 20, 0), image::RgbaImage{}}) {
    const auto out = artwork_from_rgba("p", img, 72, 72, job::SourceType::Pdf, "h");
    EXPECT_FALSE(out.artwork.hasAlpha);
    EXPECT_FALSE(out.artwork.transparentBoundsUm);
    EXPECT_TRUE(out.artwork.isVector);
    EXPECT_EQ(*out.raster, img);
  }
}

TEST(ArtworkFromRgba, RenderedPageIsCroppedToItsContent) {
  // A 300 × 600 page at 150 × 300 dpi whose content is the block (30, 60)–(269, 539).
  auto img = filled(300, 600, 0);
  for (std::uint32_t y = 60; y < 540; ++y)
    for (std::uint32_t x = 30; x < 270; ++x) img.at(x, y)[3] = 255;
  // Marks the block's top-left corner, so the check at (0, 0) below proves where the crop began
  // and not just its size.
  img.at(30, 60)[0] = 99;
  const auto out = artwork_from_rgba("page 1", img, 150, 300, job::SourceType::Pdf, "h");
  EXPECT_TRUE(out.artwork.hasAlpha);
  // Each axis uses its own dpi: x = 30 / 150 × 25400 = 5080 and y = 60 / 300 × 25400 = 5080; 240
  // px and 480 px both give 40640. The original and physical sizes below still describe the
  // uncropped page.
  EXPECT_EQ(out.artwork.transparentBoundsUm, (job::RectUm{5080, 5080, 40640, 40640}));
  EXPECT_EQ(out.artwork.originalWPx, 300u);
  EXPECT_EQ(out.artwork.originalHPx, 600u);
  EXPECT_EQ(out.artwork.physicalWUm, 50800);
  EXPECT_EQ(out.artwork.physicalHUm, 50800);
  EXPECT_EQ(out.raster->width, 240u);
  EXPECT_EQ(out.raster->height, 480u);
  EXPECT_EQ(out.raster->at(0, 0)[0], 99);
}

// The longer side becomes 256 and the other follows in proportion: 333 × 256 / 1000 = 85.2 gives
// 85. 3 × 256 / 5000 = 0.15 would round to nothing, so a side is held at 1. Images already within
// the limit are returned unchanged, not enlarged.
TEST(ScaleToMaxSide, Sizes) {
  const struct {
    std::uint32_t w, h, ew, eh;
  } cases[] = {{1000, 500, 256, 128}, {333, 1000, 85, 256}, {5000, 3, 256, 1}, {200, 100, 200, 100}, {256, 256, 256, 256}};
  for (const auto& c : cases) {
    auto img = filled(c.w, c.h, 255);
    img.pixels[0] = 42;
    const auto out = scale_to_max_side(img, kThumbnailMaxSide);
    EXPECT_EQ(out.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.eh) << c.w << "x" << c.h;
    if (c.w == c.ew && c.h == c.eh) {
      EXPECT_EQ(out, img);
    }
  }
}

TEST(ClearFaintAlpha, ClearsBelowThresholdOnly) {
  std::vector<std::uint8_t> px{1, 2, 3, 0, 1, 2, 3, 5, 1, 2, 3, 9, 1, 2, 3, 10, 1, 2, 3, 255};
  // Of the alphas 0, 5, 9, 10 and 255, only 5 and 9 are counted: 0 is already clear and 10 is not
  // below the threshold. Colour bytes stay as they were.
  EXPECT_EQ(clear_faint_alpha(px, 10), 2u);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 10, 1, 2, 3, 255}));
  std::vector<std::uint8_t> keep{0, 0, 0, 1};
  EXPECT_EQ(clear_faint_alpha(keep, 0), 0u);
  EXPECT_EQ(keep[3], 1);
  // Large enough to span many tasks.
  auto big = filled(1000, 700, 3);
  EXPECT_EQ(clear_faint_alpha(big.pixels, 4), 700000u);
}

}  // namespace
}  // namespace tq::import
