#include "core/shape/shape_mask.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/shape/raster_nest.hpp"
#include "tests/core/shape/printed_designs.hpp"
#include "tests/core/shape/printed_ink.hpp"

namespace tq::shape {
namespace {

image::RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  image::RgbaImage img(w, h);
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = alpha;
  return img;
}

ShapeMask mask_of(std::uint64_t cols, std::uint64_t rows, std::vector<std::uint8_t> cells) {
  return ShapeMask{std::move(cells), cols, rows, 0, 0, {}};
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

// Pixels are mapped to cells where they are printed: a raster of 4 rows over 4903 µm prints its
// last row from 3677 to 4903 µm, in cells 1 and 2 of 3 (not in cell 2 alone, as if the raster were
// stretched over 6000 µm), and the cells keep where in them the ink lies.
TEST(MaskFromRgba, PixelsLandInTheCellsTheyArePrintedOn) {
  image::RgbaImage img(1, 4);
  img.at(0, 3)[3] = 255;
  const ShapeMask m = mask_from_rgba(img, 2000, 4903, 2000);
  ASSERT_EQ(m.rows, 3U);
  EXPECT_EQ(m.cells, (std::vector<std::uint8_t>{0, 1, 1}));
  EXPECT_EQ(m.wUm, 2000);
  EXPECT_EQ(m.hUm, 4903);
  ASSERT_EQ(m.ink.size(), 3U);
  EXPECT_EQ(m.ink[1].y0, 214);  // 1677 / 2000 of the cell, rounded down
  EXPECT_EQ(m.ink[1].y1m, 255);
  EXPECT_EQ(m.ink[2].y0, 0);
  EXPECT_EQ(m.ink[2].y1m, 115);  // 903 / 2000 of the cell, rounded up, less one
}

// Over a size of whole cells the printed place of a pixel is where stretching put it: the cells
// are those of the plain stretched blocks, for rasters finer and coarser than the cells.
TEST(MaskFromRgba, WholeCellSizesGiveTheStretchedBlocks) {
  const auto stretched = [](const image::RgbaImage& img, std::uint64_t cols, std::uint64_t rows) {
    std::vector<std::uint8_t> out(cols * rows, 0);
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (std::uint64_t c = 0; c < cols; ++c) {
        const std::uint64_t y0 = img.height * r / rows, y1 = std::min<std::uint64_t>(img.height, (img.height * (r + 1) + rows - 1) / rows);
        const std::uint64_t x0 = img.width * c / cols, x1 = std::min<std::uint64_t>(img.width, (img.width * (c + 1) + cols - 1) / cols);
        for (std::uint64_t y = y0; y < y1; ++y) {
          for (std::uint64_t x = x0; x < x1; ++x) {
            if (img.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[3] > 12) out[r * cols + c] = 1;
          }
        }
      }
    }
    return out;
  };
  std::uint64_t state = 7;
  for (const auto& [w, h] : {std::pair{1U, 1U}, {3U, 7U}, {17U, 5U}, {64U, 48U}, {101U, 3U}}) {
    image::RgbaImage img(w, h);
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = testing::designs_detail::splitmix(state) % 9 == 0 ? 255 : 0;
    for (const std::uint64_t cols : {1U, 2U, 5U, 9U}) {
      for (const std::uint64_t rows : {1U, 3U, 4U}) {
        const ShapeMask m = mask_from_rgba(img, static_cast<std::int64_t>(cols) * 2000, static_cast<std::int64_t>(rows) * 2000, 2000);
        EXPECT_EQ(m.cells, stretched(img, cols, rows)) << w << " x " << h << " px over " << cols << " x " << rows;
      }
    }
  }
}

// Every ink sample of a piece drawn as the print draws it, at any turn, falls on an occupied cell
// of its placed mask; at whole-cell sizes and quarter turns the placed mask is the exact turn.
TEST(PlacedMask, CoversThePrintedInkAtEveryTurn) {
  using testing::DesignKind;
  struct Piece {
    DesignKind kind;
    std::int64_t w;
    std::int64_t h;
  };
  const Piece pieces[] = {{DesignKind::TwoBlobs, 9301, 7777}, {DesignKind::Semi, 14903, 4903},
                          {DesignKind::Star, 12001, 12001}, {DesignKind::Triangle, 30000, 9005},
                          {DesignKind::Rect, 3111, 2111},   {DesignKind::Ell, 8000, 6000}};
  for (const Piece& piece : pieces) {
    const image::RgbaImage raster = testing::draw_printed_design(piece.kind, piece.w, piece.h);
    const ShapeMask mask = mask_from_rgba(raster, piece.w, piece.h, 2000);
    for (const std::uint16_t turn : {0, 90, 180, 270, 5, 15, 37, 45, 90 + 13, 180 + 44, 300, 359}) {
      const TurnedBox box = rotated_box(piece.w, piece.h, turn);
      const ShapeMask placed = placed_mask(mask, 2000, piece.w, piece.h, turn, box.w, box.h);
      SCOPED_TRACE(fmt::format("{} {} x {} turned {}", testing::design_name(piece.kind), piece.w, piece.h, turn));
      ASSERT_EQ(placed.cols, static_cast<std::uint64_t>((box.w + 1999) / 2000));
      ASSERT_EQ(placed.rows, static_cast<std::uint64_t>((box.h + 1999) / 2000));
      job::Placement p;
      p.xUm = 0;
      p.yUm = 0;
      p.wUm = box.w;
      p.hUm = box.h;
      p.rotationDeg = turn;
      const testing::PrintedItem item{&raster, job::BoxSize{piece.w, piece.h}};
      const auto drawn = testing::printed_ink_detail::draw_piece(p, item, 25);
      std::uint64_t missed = 0;
      const std::int64_t dw = drawn.c1 - drawn.c0;
      for (std::int64_t r = drawn.r0; r < drawn.r1; ++r) {
        for (std::int64_t c = drawn.c0; c < drawn.c1; ++c) {
          if (!drawn.inked[static_cast<std::size_t>((r - drawn.r0) * dw + (c - drawn.c0))]) continue;
          const auto col = static_cast<std::uint64_t>((c * 25 + 12) / 2000);
          const auto row = static_cast<std::uint64_t>((r * 25 + 12) / 2000);
          if (col >= placed.cols || row >= placed.rows || !placed.at(col, row)) ++missed;
        }
      }
      EXPECT_EQ(missed, 0U);
    }
  }
  const ShapeMask whole = mask_from_rgba(testing::draw_printed_design(DesignKind::TwoBlobs, 10000, 6000), 10000, 6000, 2000);
  EXPECT_EQ(placed_mask(whole, 2000, 10000, 6000, 90, 6000, 10000), rotate_mask_90(whole));
  EXPECT_EQ(placed_mask(whole, 2000, 10000, 6000, 270, 6000, 10000), rotate_mask_90(rotate_mask_180(whole)));
  EXPECT_EQ(placed_mask(whole, 2000, 10000, 6000, 0, 10000, 6000), whole);
}

// A free turn of a mask alone covers every point of every occupied cell turned.
TEST(RotateMask, FreeTurnCoversEveryTurnedCell) {
  const ShapeMask m = mask_of(4, 3, {1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0});
  for (const double deg : {7.0, 30.0, 45.0, 100.0, 222.5, 333.0}) {
    const ShapeMask r = rotate_mask(m, deg);
    const double t = deg * 0.017453292519943295;
    for (std::uint64_t y = 0; y < m.rows; ++y) {
      for (std::uint64_t x = 0; x < m.cols; ++x) {
        if (!m.at(x, y)) continue;
        // Points inside the cell (its sides may only touch a new cell).
        for (int k = 0; k <= 16; ++k) {
          for (int l = 0; l <= 16; ++l) {
            const double fx = std::clamp(k / 16.0, 0.001, 0.999);
            const double fy = std::clamp(l / 16.0, 0.001, 0.999);
            const double dx = static_cast<double>(x) + fx - static_cast<double>(m.cols) / 2.0;
            const double dy = static_cast<double>(y) + fy - static_cast<double>(m.rows) / 2.0;
            const double nx = dx * std::cos(t) - dy * std::sin(t) + static_cast<double>(r.cols) / 2.0;
            const double ny = dx * std::sin(t) + dy * std::cos(t) + static_cast<double>(r.rows) / 2.0;
            ASSERT_TRUE(nx >= 0 && ny >= 0 && nx < static_cast<double>(r.cols) && ny < static_cast<double>(r.rows));
            EXPECT_TRUE(r.at(static_cast<std::uint64_t>(nx), static_cast<std::uint64_t>(ny))) << deg << " deg, cell " << x << ", " << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tq::shape
