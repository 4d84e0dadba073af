#include "core/shape/shape_mask.hpp"

#include <gtest/gtest.h>

namespace tq::shape {
namespace {

image::RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  image::RgbaImage img(w, h);
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = alpha;
  return img;
}

ShapeMask mask_of(std::uint64_t cols, std::uint64_t rows, std::vector<std::uint8_t> cells) {
  return ShapeMask{std::move(cells), cols, rows};
}

TEST(MaskFromRgba, StretchesTheRasterOverCellsRoundedUp) {
  const ShapeMask m = mask_from_rgba(filled(4, 2, 255), 5000, 3000, 2000);
  EXPECT_EQ(m.cols, 3U);
  EXPECT_EQ(m.rows, 2U);
  EXPECT_EQ(m.cells, std::vector<std::uint8_t>(6, 1));
}

TEST(MaskFromRgba, NonPositiveSizeGivesOneCell) {
  const ShapeMask m = mask_from_rgba(filled(4, 2, 255), 0, -5, 2000);
  EXPECT_EQ(m.cols, 1U);
  EXPECT_EQ(m.rows, 1U);
}

TEST(MaskFromRgba, AlphaThresholdIsAboveTwelve) {
  EXPECT_EQ(mask_from_rgba(filled(1, 1, 12), 2000, 2000, 2000).cells, std::vector<std::uint8_t>{0});
  EXPECT_EQ(mask_from_rgba(filled(1, 1, 13), 2000, 2000, 2000).cells, std::vector<std::uint8_t>{1});
}

TEST(MaskFromRgba, OnePixelFeedsEveryCell) {
  EXPECT_EQ(mask_from_rgba(filled(1, 1, 200), 20000, 20000, 2000).cells, std::vector<std::uint8_t>(100, 1));
  EXPECT_EQ(mask_from_rgba(filled(1, 1, 0), 20000, 20000, 2000).cells, std::vector<std::uint8_t>(100, 0));
}

TEST(MaskFromRgba, BlocksFollowTheShapeAndEmptyRasterGivesZeros) {
  // Left half opaque: 4 x 2 pixels over 2 x 1 cells.
  image::RgbaImage img(4, 2);
  for (std::uint32_t y = 0; y < 2; ++y) {
    img.at(0, y)[3] = 255;
    img.at(1, y)[3] = 255;
  }
  EXPECT_EQ(mask_from_rgba(img, 4000, 2000, 2000).cells, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(mask_from_rgba(image::RgbaImage{}, 4000, 2000, 2000).cells, (std::vector<std::uint8_t>{0, 0}));
}

TEST(RotateMask, QuarterTurnMovesTopLeftToTopRight) {
  const ShapeMask m = mask_of(3, 2, {1, 0, 0, 0, 0, 0});
  const ShapeMask r = rotate_mask_90(m);
  EXPECT_EQ(r.cols, 2U);
  EXPECT_EQ(r.rows, 3U);
  EXPECT_EQ(r.cells, (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(rotate_mask_180(m).cells, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1}));
}

TEST(RotateMask, AnglesAreTakenModulo360) {
  const ShapeMask m = mask_of(3, 2, {1, 1, 0, 0, 0, 1});
  EXPECT_EQ(rotate_mask(m, -90), rotate_mask_90(rotate_mask_180(m)));
  EXPECT_EQ(rotate_mask(m, 450), rotate_mask_90(m));
  EXPECT_EQ(rotate_mask(m, 360), m);
  EXPECT_EQ(rotated_variant_mask(m, 270), rotate_mask(m, 270));
  EXPECT_EQ(rotated_variant_mask(m, 0), m);
}

TEST(RotateMask, FreeAngleSizeAndSampling) {
  const ShapeMask r = rotate_mask(full_mask(3, 1), 45);
  EXPECT_EQ(r.cols, 3U);
  EXPECT_EQ(r.rows, 3U);
  // A bar turned by 45 degrees clockwise (y down) runs from top-left to bottom-right.
  EXPECT_TRUE(r.at(0, 0));
  EXPECT_TRUE(r.at(1, 1));
  EXPECT_TRUE(r.at(2, 2));
  EXPECT_FALSE(r.at(2, 0));
  EXPECT_FALSE(r.at(0, 2));
}

TEST(GrowMask, DilatesRightAndDown) {
  const ShapeMask g = grow_mask(mask_of(1, 1, {1}), 2, 1);
  EXPECT_EQ(g.cols, 3U);
  EXPECT_EQ(g.rows, 2U);
  EXPECT_EQ(g.cells, std::vector<std::uint8_t>(6, 1));
  const ShapeMask m = mask_of(3, 2, {0, 1, 0, 0, 0, 0});
  EXPECT_EQ(grow_mask(m, 0, 0), m);
  const ShapeMask h = grow_mask(m, 1, 1);
  EXPECT_EQ(h.cols, 4U);
  EXPECT_EQ(h.rows, 3U);
  EXPECT_EQ(h.cells, (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
}

// Items sharing a raster get the masks `mask_from_rgba` makes for each at its own size; of two
// requests for one item the first stands.
TEST(MakeItemMasks, EachItemAsSampledAlone) {
  image::RgbaImage a(4, 2);
  a.at(0, 0)[3] = 255;
  a.at(3, 1)[3] = 255;
  image::RgbaImage b(4, 2);
  const std::vector<MaskRequest> requests = {
      {"x", &a, 5000, 3000}, {"y", &a, 5000, 3000}, {"z", &a, 9000, 2000}, {"w", &b, 5000, 3000}, {"x", &b, 5000, 3000}};
  const ItemMaskMap masks = make_item_masks(requests, 2000);
  ASSERT_EQ(masks.size(), 4u);
  EXPECT_EQ(masks.at("x"), mask_from_rgba(a, 5000, 3000, 2000));
  EXPECT_EQ(masks.at("y"), masks.at("x"));
  EXPECT_EQ(masks.at("z"), mask_from_rgba(a, 9000, 2000, 2000));
  EXPECT_EQ(masks.at("w"), mask_from_rgba(b, 5000, 3000, 2000));
  EXPECT_NE(masks.at("w"), masks.at("x"));
}

}  // namespace
}  // namespace tq::shape
