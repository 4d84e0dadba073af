#include "core/raster/placement_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/raster_fixtures.hpp"

namespace tq::output {
namespace {

using testing::gradient;
using testing::share;
using testing::solid;

TEST(PlacementPixelSize, QuarterTurnsSwapAndFreeAnglesSpanTheBoxWidth) {
  SheetPiece piece{share(image::RgbaImage(10, 10)), 0, 0, 10000, 20000, 90};
  EXPECT_EQ(placement_pixel_size(piece, 254), (std::pair{200u, 100u}));  // 10 × 20 mm box turned
  piece.rotationDeg = 270;
  EXPECT_EQ(placement_pixel_size(piece, 254), (std::pair{200u, 100u}));
  piece.rotationDeg = 0;
  EXPECT_EQ(placement_pixel_size(piece, 254), (std::pair{100u, 200u}));
  piece.wUm = 40;  // rounds to 0 pixels
  EXPECT_EQ(placement_pixel_size(piece, 254), std::nullopt);
  // A square artwork at 45° in a 100 px box: round(100 / (cos 45° + sin 45°)) = 71.
  SheetPiece tilted{share(image::RgbaImage(50, 50)), 0, 0, 10000, 10000, 45};
  EXPECT_EQ(placement_pixel_size(tilted, 254), (std::pair{71u, 71u}));
  // The same square artwork shown at 20 x 10 mm and turned 45 degrees: the piece keeps the
  // item's size (200 x 100 px) instead of a square that would not be the placed piece.
  const std::int64_t side = std::llround(30000 * std::cos(45 * 0.017453292519943295));
  SheetPiece stretched{share(image::RgbaImage(50, 50)), 0, 0, side, side, 45, job::BoxSize{20000, 10000}};
  EXPECT_EQ(placement_pixel_size(stretched, 254), (std::pair{200u, 100u}));
  stretched.itemSizeUm.reset();
  EXPECT_EQ(placement_pixel_size(stretched, 254), (std::pair{150u, 150u}));
}

TEST(RenderPlacementRaster, QuarterTurnsAreExactPixelMaps) {
  const image::RgbaImage src = gradient(3, 2);
  const auto raster = share(src);
  struct Case {
    std::uint16_t rot;
    std::uint32_t w, h;
  };
  for (const Case c : {Case{0, 3, 2}, Case{90, 2, 3}, Case{180, 3, 2}, Case{270, 2, 3}, Case{360, 3, 2},
                       Case{450, 2, 3}}) {
    const RenderedPiece r = render_placement_raster(ResizeFilter::Triangle, {raster.get(), 3, 2, c.rot});
    ASSERT_EQ(r.image.width, c.w) << c.rot;
    ASSERT_EQ(r.image.height, c.h) << c.rot;
    EXPECT_TRUE(r.opaque);
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < 3; ++x) {
        const unsigned q = c.rot % 360;
        const std::uint8_t* d = q == 0     ? r.image.at(x, y)
                                : q == 90  ? r.image.at(2 - 1 - y, x)
                                : q == 180 ? r.image.at(3 - 1 - x, 2 - 1 - y)
                                           : r.image.at(y, 3 - 1 - x);
        EXPECT_EQ(std::vector<std::uint8_t>(d, d + 4), std::vector<std::uint8_t>(src.at(x, y), src.at(x, y) + 4))
            << c.rot << " " << x << "," << y;
      }
    }
  }
}

TEST(RenderPlacementRaster, FortyFiveDegreesGivesTheTurnedBoxWithClearCorners) {
  const auto raster = share(solid(71, 71, 10, 20, 30, 255));
  const RenderedPiece r = render_placement_raster(ResizeFilter::Triangle, {raster.get(), 71, 71, 45});
  EXPECT_EQ(r.image.width, 101u);
  EXPECT_EQ(r.image.height, 101u);
  EXPECT_FALSE(r.opaque);
  EXPECT_EQ(r.image.at(0, 0)[3], 0);
  EXPECT_EQ(r.image.at(100, 100)[3], 0);
  EXPECT_EQ(std::vector<std::uint8_t>(r.image.at(50, 50), r.image.at(50, 50) + 4),
            (std::vector<std::uint8_t>{10, 20, 30, 255}));
}

TEST(SampleRotated, ZeroAngleReturnsTheSourceWithClearPixelsZeroed) {
  image::RgbaImage src = gradient(5, 4, 200);
  src.at(1, 1)[3] = 0;  // colour kept in the source, must come out as 0, 0, 0, 0
  const image::RgbaImage out = sample_rotated(5, 4, {2.5, 2.0, 1.0, 0.0, 2.5, 2.0}, src);
  image::RgbaImage expected = src;
  std::fill(expected.at(1, 1), expected.at(1, 1) + 4, 0);
  EXPECT_EQ(out, expected);
}

TEST(SampleRotated, OutsideTheSourceIsTransparent) {
  const image::RgbaImage src = solid(2, 2, 255, 255, 255, 255);
  const image::RgbaImage out = sample_rotated(6, 6, {3.0, 3.0, 1.0, 0.0, 1.0, 1.0}, src);
  EXPECT_EQ(out.at(0, 0)[3], 0);
  EXPECT_EQ(out.at(5, 5)[3], 0);
  EXPECT_EQ(out.at(2, 2)[3], 255);
  EXPECT_EQ(out.at(3, 3)[3], 255);
  EXPECT_EQ(out.at(1, 2)[3], 0);  // a pixel beside the source samples nothing of it
}

TEST(CopyRowsIntoSheet, OpaqueCopyBlendAndClipping) {
  RenderedPiece opaque{solid(4, 1, 255, 0, 0, 255), true};
  RenderedPiece half{solid(4, 1, 0, 0, 255, 128), false};
  std::vector<std::uint8_t> row(6 * 4, 0);
  // The opaque piece runs one pixel past the left edge and the half piece past the right edge.
  const PlacedPiece pieces[] = {{&opaque, -1, 0}, {&half, 2, 0}};
  copy_rows_into_sheet(0, row, pieces);
  auto px = [&](int x) { return std::vector<std::uint8_t>(row.begin() + 4 * x, row.begin() + 4 * x + 4); };
  EXPECT_EQ(px(0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(px(1), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  // Half blue over red, in single precision, cut toward zero.
  const float as = 128 / 255.0f;
  const float oa = as + 1.0f - as;
  EXPECT_EQ(px(2)[0], static_cast<std::uint8_t>((1.0f - as) / oa * 255.0f));
  EXPECT_EQ(px(2)[2], static_cast<std::uint8_t>(as / oa * 255.0f));
  EXPECT_EQ(px(2)[3], static_cast<std::uint8_t>(oa * 255.0f));
  EXPECT_EQ(px(3), (std::vector<std::uint8_t>{0, 0, 255, 128}));
  // Half blue over nothing keeps its own colour and alpha.
  EXPECT_EQ(px(5)[2], 255);
  EXPECT_EQ(px(5)[3], 128);
  // A row the pieces do not cover stays untouched.
  std::vector<std::uint8_t> other(6 * 4, 7);
  copy_rows_into_sheet(1, other, pieces);
  EXPECT_EQ(other, std::vector<std::uint8_t>(6 * 4, 7));
}

}  // namespace
}  // namespace tq::output
