#include "core/shape/raster_grid.hpp"

#include <gtest/gtest.h>

namespace tq::shape {
namespace {

ShapeMask mask_of(std::uint64_t cols, std::uint64_t rows, std::vector<std::uint8_t> cells) {
  return ShapeMask{std::move(cells), cols, rows};
}

TEST(StampMask, ClipsAtTheRightAndBottomEdges) {
  RasterGrid g = make_raster_grid(5, 4);
  stamp_mask(g, full_mask(4, 3), 3, 2);
  for (std::uint64_t r = 0; r < 4; ++r) {
    for (std::uint64_t c = 0; c < 5; ++c) EXPECT_EQ(g.at(c, r), c >= 3 && r >= 2) << c << "," << r;
  }
  EXPECT_EQ(g.firstFreeRow, 0U);
}

TEST(StampMask, FirstFreeRowSkipsCompletelyOccupiedRows) {
  RasterGrid g = make_raster_grid(70, 65536);
  stamp_mask(g, full_mask(70, 3), 0, 0);
  EXPECT_EQ(g.firstFreeRow, 3U);
  stamp_mask(g, full_mask(70, 2), 0, 5);  // lower down: rows 3 and 4 stay free
  EXPECT_EQ(g.firstFreeRow, 3U);
  stamp_mask(g, full_mask(70, 2), 0, 3);
  EXPECT_EQ(g.firstFreeRow, 7U);
  EXPECT_EQ(g.allocatedRows(), 7U);  // the roll holds only the rows it uses
}

TEST(StampMask, WordBoundariesAndShiftedMasks) {
  // A mask straddling the 64-bit word boundary, stamped at an odd column.
  RasterGrid g = make_raster_grid(130, 4);
  const ShapeMask m = mask_of(3, 1, {1, 0, 1});
  stamp_mask(g, m, 63, 1);
  EXPECT_TRUE(g.at(63, 1));
  EXPECT_FALSE(g.at(64, 1));
  EXPECT_TRUE(g.at(65, 1));
  const MaskVariant v = make_mask_variant(0, 0, m, 0, 6000, 2000);
  RowScratch scratch;
  const auto fits = [&](std::uint64_t c, std::uint64_t r) { return first_fit_in_row(g, v, r, c, c, scratch) == c; };
  EXPECT_FALSE(fits(63, 1));
  EXPECT_FALSE(fits(61, 1));
  EXPECT_TRUE(fits(62, 1));  // its holes fall on the stamped cells
  EXPECT_TRUE(fits(63, 0));
  EXPECT_TRUE(fits(63, 2));
  EXPECT_EQ(first_fit_in_row(g, v, 1, 61, 127, scratch), 62U);
  // A mask hanging over the right edge is clipped there and never sets cells past it.
  stamp_mask(g, full_mask(5, 1), 128, 3);
  EXPECT_TRUE(g.at(129, 3));
  EXPECT_EQ(g.bits[3 * g.wordsPerRow + 2], 0b11U);
}

TEST(MaskVariants, DuplicatesAreDropped) {
  // A centrally symmetric piece: its half turn equals itself.
  const ShapeMask s = mask_of(3, 2, {1, 1, 0, 0, 1, 1});
  std::vector<MaskVariant> vs{make_mask_variant(1, 1, s, 0, 6000, 4000)};
  add_mask_variant(vs, 1, 1, rotate_mask_180(s), 180, 6000, 4000);
  EXPECT_EQ(vs.size(), 1U);
  // A square piece that is not symmetric under a quarter turn gets its own variant.
  const ShapeMask q = mask_of(2, 2, {1, 1, 1, 0});
  vs = {make_mask_variant(0, 0, q, 0, 4000, 4000)};
  add_mask_variant(vs, 0, 0, rotate_mask_90(q), 90, 4000, 4000);
  ASSERT_EQ(vs.size(), 2U);
  EXPECT_EQ(vs[1].angleDeg, 90);
  EXPECT_EQ(vs[1].shapeCols, 2U);
}

TEST(MaskVariants, LeadingEmptyRows) {
  std::vector<MaskVariant> vs;
  vs.push_back(make_mask_variant(2, 2, mask_of(2, 3, {0, 0, 0, 0, 0, 1}), 0, 4000, 6000));
  vs.push_back(make_mask_variant(2, 2, mask_of(2, 3, {0, 0, 0, 0, 0, 0}), 90, 6000, 4000));
  EXPECT_EQ(leading_empty_rows(vs), (std::vector<std::uint64_t>{2, 5}));
  EXPECT_EQ(vs[0].mask.rows, 5U);
  EXPECT_EQ(vs[0].shapeRows, 3U);
}

}  // namespace
}  // namespace tq::shape
