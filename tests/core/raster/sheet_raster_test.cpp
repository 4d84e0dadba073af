#include "core/raster/sheet_raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "tests/support/raster_fixtures.hpp"

namespace tq::output {
namespace {

using testing::share;
using testing::solid;

std::vector<std::uint8_t> px(const image::RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  return {img.at(x, y), img.at(x, y) + 4};
}
const std::vector<std::uint8_t> kClear{0, 0, 0, 0};
const std::vector<std::uint8_t> kRed{255, 0, 0, 255};
const std::vector<std::uint8_t> kBlue{0, 0, 255, 255};

// At 254 dpi one pixel is 100 µm.
TEST(ComposeSheetRaster, LaterPiecesCoverEarlierOnesAndOffSheetPartsAreClipped) {
  const auto red = share(solid(8, 8, 255, 0, 0, 255));
  const auto blue = share(solid(8, 8, 0, 0, 255, 255));
  const SheetPiece pieces[] = {
      {red, 0, 0, 1000, 1000, 0},         // 10 × 10 px at (0, 0)
      {blue, 500, 500, 1000, 1000, 0},    // covers the red one from (5, 5)
      {red, -500, 1500, 1000, 1000, 0},   // half of it left of the sheet
      {blue, 1000, 0, 40, 1000, 0},       // rounds to 0 px wide: not drawn
  };
  const auto sheet = compose_sheet_raster(2000, 2500, 254, pieces, ResizeFilter::Triangle);
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(sheet->width, 20u);
  EXPECT_EQ(sheet->height, 25u);
  EXPECT_EQ(px(*sheet, 0, 0), kRed);
  EXPECT_EQ(px(*sheet, 4, 4), kRed);
  EXPECT_EQ(px(*sheet, 5, 5), kBlue);
  EXPECT_EQ(px(*sheet, 14, 14), kBlue);
  EXPECT_EQ(px(*sheet, 15, 15), kClear);
  EXPECT_EQ(px(*sheet, 10, 2), kClear);  // the 0 px piece
  // The clipped piece shows its right half at columns 0..4, not shifted to 0..9.
  EXPECT_EQ(px(*sheet, 4, 16), kRed);
  EXPECT_EQ(px(*sheet, 5, 16), kClear);
}

TEST(ComposeSheetRaster, CopiesAndTurnsLikeTheirFirstRendering) {
  // A 2 × 1 artwork, left half red, right half blue, placed at 90°: its box is 1 px wide, 2 high.
  image::RgbaImage art(2, 1);
  std::copy(kRed.begin(), kRed.end(), art.at(0, 0));
  std::copy(kBlue.begin(), kBlue.end(), art.at(1, 0));
  const auto raster = share(art);
  const SheetPiece pieces[] = {{raster, 0, 0, 100, 200, 90}, {raster, 300, 0, 100, 200, 90},
                               {raster, 600, 0, 100, 200, 270}};
  const auto sheet = compose_sheet_raster(1000, 300, 254, pieces, ResizeFilter::Nearest);
  ASSERT_TRUE(sheet.has_value());
  for (const std::uint32_t x : {0u, 3u}) {
    EXPECT_EQ(px(*sheet, x, 0), kRed);  // clockwise: the left end goes up
    EXPECT_EQ(px(*sheet, x, 1), kBlue);
  }
  EXPECT_EQ(px(*sheet, 6, 0), kBlue);
  EXPECT_EQ(px(*sheet, 6, 1), kRed);
}

TEST(ComposeSheetRaster, TurnsOfOneArtworkShareItsResizeAndLookAsAlone) {
  // One artwork scaled down at five rotations, apart from each other: each looks as it does on a
  // sheet of its own, where nothing is shared.
  const auto art = share(testing::gradient(40, 30, 200));
  const SheetPiece pieces[] = {{art, 0, 0, 1200, 900, 0},     {art, 1500, 0, 900, 1200, 90},
                               {art, 3000, 0, 1200, 900, 180}, {art, 4500, 0, 900, 1200, 270},
                               {art, 6000, 0, 1500, 1500, 45}};
  const auto together = compose_sheet_raster(8000, 1600, 254, pieces, ResizeFilter::Triangle);
  ASSERT_TRUE(together.has_value());
  image::RgbaImage apart(together->width, together->height);
  for (const SheetPiece& piece : pieces) {
    const auto alone = compose_sheet_raster(8000, 1600, 254, std::span(&piece, 1), ResizeFilter::Triangle);
    ASSERT_TRUE(alone.has_value());
    for (std::size_t i = 0; i < alone->pixels.size(); i += 4) {
      if (alone->pixels[i + 3] != 0) std::copy_n(alone->pixels.data() + i, 4, apart.pixels.data() + i);
    }
  }
  EXPECT_EQ(together->pixels, apart.pixels);
}

TEST(ComposeSheetRaster, HalfTransparentPiecesBlendInPlacementOrder) {
  const auto red = share(solid(4, 4, 255, 0, 0, 255));
  const auto veil = share(solid(4, 4, 0, 0, 255, 128));
  const SheetPiece pieces[] = {{red, 0, 0, 400, 400, 0}, {veil, 0, 0, 400, 400, 0}};
  const auto sheet = compose_sheet_raster(400, 400, 254, pieces, ResizeFilter::Triangle);
  ASSERT_TRUE(sheet.has_value());
  EXPECT_GE(px(*sheet, 1, 1)[3], 254);  // the blend cuts toward zero
  EXPECT_GT(px(*sheet, 1, 1)[0], 100);
  EXPECT_GT(px(*sheet, 1, 1)[2], 100);
}

TEST(ComposeSheetRaster, OversizedSheetOrPieceIsOutOfMemory) {
  const auto red = share(solid(2, 2, 255, 0, 0, 255));
  const auto huge = compose_sheet_raster(INT64_MAX, INT64_MAX, 300, {}, ResizeFilter::Triangle);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(export_error_message(huge.error()), "out of memory");
  const SheetPiece giant[] = {{red, 0, 0, 4'000'000'000, 4'000'000'000, 0}};
  const auto piece = compose_sheet_raster(1000, 1000, 300, giant, ResizeFilter::Triangle);
  ASSERT_FALSE(piece.has_value());
  EXPECT_EQ(export_error_message(piece.error()), "out of memory");
}

}  // namespace
}  // namespace tq::output
