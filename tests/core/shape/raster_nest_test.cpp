/*
 * Runs raster_nest on small hand-made jobs in micrometres and pins the exact positions, turns,
 * order and errors that come back. Except where the cell size itself is tested, a cell is 2000 µm,
 * so an expected position is the margin plus a whole number of cells and can be worked out by
 * hand. The helpers build a roll, which a test turns into sheets by setting sheetHeightUm before
 * the call. Masks are looked up by item id; with an empty map the pieces count as their full
 * boxes.
 */
#include "core/shape/raster_nest.hpp"

#include <gtest/gtest.h>

#include "core/shape/overlap.hpp"

namespace tq::shape {
namespace {

// `w` and `h` are the box as it lies after the turn `rot`, not the unturned size: a piece given as
// 4000 x 6000 at 90 degrees is expected back with that same box.
job::Instance piece(std::string item, std::uint32_t index, std::int64_t w, std::int64_t h, bool rotate = false,
                    std::uint16_t rot = 0) {
  return job::Instance{std::move(item), index, w, h, rotate, rot};
}

// The margin comes off both sides: a width of 5999 with a margin of 1000 leaves 3999 µm to nest
// in.
job::NestInput roll(std::int64_t width, std::vector<job::Instance> instances, std::int64_t margin = 0,
                    std::int64_t gutter = 0) {
  job::NestInput in;
  in.instances = std::move(instances);
  in.sheetWidthUm = width;
  in.marginUm = margin;
  in.gutterUm = gutter;
  return in;
}

// Keeps the order of `placements`, so comparing with a list also checks the order of placing;
// locked pieces come first.
std::vector<std::string> ids(const job::NestResult& r) {
  std::vector<std::string> out;
  for (const auto& p : r.placements) out.push_back(p.id);
  return out;
}

TEST(RasterNest, CellSizeBelowOneIsInvalidGeometry) {
  // A cell size of 0 has no error of its own: it is reported as InvalidMargin, like the negative
  // margin below.
  const job::NestResult r = raster_nest(roll(100000, {piece("a", 0, 1000, 1000)}), {}, 0, OrderKind::Area, 0, 0);
  EXPECT_EQ(r.errors, std::vector<job::NestError>{job::NestError::InvalidMargin});
  EXPECT_TRUE(r.placements.empty());
  job::NestInput bad = roll(100000, {piece("a", 0, 1000, 1000)});
  bad.marginUm = -1;
  EXPECT_EQ(raster_nest(bad, {}, 2000, OrderKind::Area, 0, 0).errors, std::vector<job::NestError>{job::NestError::InvalidMargin});
}

TEST(RasterNest, NarrowStripHasOneColumn) {
  // Usable width 3999 um: one grid column.
  const job::NestResult fits = raster_nest(roll(5999, {piece("a", 0, 2000, 2000)}, 1000), {}, 2000, OrderKind::Area, 0, 0);
  ASSERT_EQ(fits.placements.size(), 1U);
  EXPECT_EQ(fits.placements[0].xUm, 1000);
  EXPECT_EQ(fits.placements[0].yUm, 1000);
  EXPECT_EQ(fits.placements[0].sheetIndex, 0U);
  // 2001 µm is less than the 3999 µm strip, but it rounds up to two cells and the strip has one
  // column.
  const job::NestResult wide = raster_nest(roll(5999, {piece("a", 0, 2001, 2000)}, 1000), {}, 2000, OrderKind::Area, 0, 0);
  ASSERT_EQ(wide.unplacedItems.size(), 1U);
  EXPECT_EQ(wide.unplacedItems[0].reason, "PieceLargerThanSheet");
  EXPECT_EQ(wide.errors, std::vector<job::NestError>{job::NestError::PieceLargerThanSheet});
  job::NestInput sheets = roll(5999, {piece("a", 0, 2001, 2000)}, 1000);
  // Height does not help a piece that is too wide, so a sheet must refuse it just as the roll
  // does.
  sheets.sheetHeightUm = 100000;
  EXPECT_EQ(raster_nest(sheets, {}, 2000, OrderKind::Area, 0, 0).unplacedItems.size(), 1U);
}

TEST(RasterNest, GutterCellsRoundUp) {
  const auto second_x = [](std::int64_t gutter) {
    const job::NestResult r =
        raster_nest(roll(8000, {piece("a", 0, 2000, 2000), piece("a", 1, 2000, 2000)}, 0, gutter), {}, 2000, OrderKind::Area, 0, 0);
    // `at` throws if the second copy was not placed, so the test fails instead of reading past the
    // end.
    return r.placements.at(1).xUm;
  };
  EXPECT_EQ(second_x(0), 2000);
  // A gutter of 1 µm already costs a whole cell: one cell of piece plus one of gutter puts the
  // second copy at column 2, x 4000.
  EXPECT_EQ(second_x(1), 4000);
}

TEST(RasterNest, LockedPlacementsOpenTheirSheetsAndBlockCells) {
  job::NestInput in = roll(10000, {piece("a", 0, 2000, 2000)}, 1000);
  in.sheetHeightUm = 10000;
  // Locked on sheet 2, so sheets 0 to 2 must all exist although nothing lies on sheet 1.
  job::Placement lock{"pl-l-0", "l", 0, 2, 0, 0, 2000, 2000, 0, true};
  job::Placement left{"pl-l-1", "l", 1, 0, 0, 0, 2000, 2000, 0, true};  // left of the margin
  in.locked = {lock, left};
  const job::NestResult r = raster_nest(in, {}, 2000, OrderKind::Area, 0, 0);
  ASSERT_EQ(r.sheets.size(), 3U);
  EXPECT_EQ(ids(r), (std::vector<std::string>{"pl-l-0", "pl-l-1", "pl-a-0"}));
  // The locked box covers x 0..2000, that is the first cell from the margin.
  EXPECT_EQ(r.placements[2].sheetIndex, 0U);
  // Column 0 spans x 1000 to 3000 and is only half covered, yet it is blocked whole; the next
  // column starts at 1000 + 2000.
  EXPECT_EQ(r.placements[2].xUm, 3000);
}

TEST(RasterNest, InterleavedKindAlternatesItems) {
  const job::NestInput in = roll(100000, {piece("A", 0, 3000, 3000), piece("A", 1, 3000, 3000), piece("A", 2, 3000, 3000),
                                          piece("B", 0, 2000, 2000), piece("B", 1, 2000, 2000)});
  // One copy of each item per round, larger area first; B runs out after two rounds, so A's third
  // copy comes last.
  EXPECT_EQ(ids(raster_nest(in, {}, 2000, OrderKind::AreaByItem, 0, 0)),
            (std::vector<std::string>{"pl-A-0", "pl-B-0", "pl-A-1", "pl-B-1", "pl-A-2"}));
  EXPECT_EQ(ids(raster_nest(in, {}, 2000, OrderKind::Area, 0, 0)),
            (std::vector<std::string>{"pl-A-0", "pl-A-1", "pl-A-2", "pl-B-0", "pl-B-1"}));
  // The same seed must give the same whole result, not just the same order.
  EXPECT_EQ(raster_nest(in, {}, 2000, OrderKind::AreaShuffled, 7, 0), raster_nest(in, {}, 2000, OrderKind::AreaShuffled, 7, 0));
}

TEST(RasterNest, FixedRotationKeepsTheInstanceBox) {
  // A 90-degree piece without rotation permission: its box stays, its mask turns.
  ItemMaskMap masks{{"L", ShapeMask{{1, 0, 1, 1}, 2, 2}}};
  // The 15 asks for free angles, but a piece that may not rotate keeps its 90 degrees.
  const job::NestResult r = raster_nest(roll(20000, {piece("L", 0, 4000, 6000, false, 90)}), masks, 2000, OrderKind::Area, 0, 15);
  ASSERT_EQ(r.placements.size(), 1U);
  EXPECT_EQ(r.placements[0].wUm, 4000);
  EXPECT_EQ(r.placements[0].hUm, 6000);
  EXPECT_EQ(r.placements[0].rotationDeg, 90);
}

TEST(RasterNest, FreeAngleBoxes) {
  // 10000 x (cos 45 + sin 45) = 14142 µm on each side.
  EXPECT_EQ(rotated_box(10000, 10000, 45), (TurnedBox{14142, 14142}));
  EXPECT_EQ(rotated_box(3000, 1000, 270), (TurnedBox{1000, 3000}));
  EXPECT_EQ(rotated_box(3000, 1000, 180), (TurnedBox{3000, 1000}));
}

TEST(RasterNest, FreeAngleFitsADiagonalBarIntoASquareGap) {
  // A long thin bar that fits only turned: the strip is 5 cells wide, the bar 6 cells long.
  ShapeMask bar = full_mask(6, 1);
  ItemMaskMap masks{{"bar", bar}};
  job::NestInput in = roll(10000, {piece("bar", 0, 12000, 2000, true)});
  in.sheetHeightUm = 10000;
  // With 0 as the last argument only quarter turns are tried, and the bar needs 6 cells in a line
  // where the sheet has 5 each way.
  const job::NestResult quarter = raster_nest(in, masks, 2000, OrderKind::Area, 0, 0);
  EXPECT_EQ(quarter.unplacedItems.size(), 1U);
  // At 45 degrees the bar's box is (12000 + 2000) x 0.7071 = 9899 µm a side, just under the
  // sheet's 10000.
  const job::NestResult free = raster_nest(in, masks, 2000, OrderKind::Area, 0, 15);
  ASSERT_EQ(free.placements.size(), 1U);
  EXPECT_NE(free.placements[0].rotationDeg % 90, 0);
  // Without a mask there are no free angles.
  EXPECT_EQ(raster_nest(in, {}, 2000, OrderKind::Area, 0, 15).unplacedItems.size(), 1U);
}

TEST(RasterNest, ShapesInterlockWithoutOverlappingCells) {
  // Two L pieces (3 x 3 cells, the top-right 2 x 2 empty) nest into each other when turned.
  ShapeMask l{{1, 0, 0, 1, 0, 0, 1, 1, 1}, 3, 3};
  ItemMaskMap masks{{"L", l}};
  std::vector<job::Instance> pieces;
  for (std::uint32_t i = 0; i < 6; ++i) pieces.push_back(piece("L", i, 6000, 6000, true));
  job::NestInput in = roll(10000, pieces, 0, 0);
  const job::NestResult r = raster_nest(in, masks, 2000, OrderKind::Area, 0, 0);
  ASSERT_EQ(r.placements.size(), 6U);
  EXPECT_TRUE(find_overlaps(r.placements, masks, 2000).empty());
  // Pieces merely stacked apart would pass the check above too; overlapping boxes prove that they
  // really interlock.
  EXPECT_FALSE(find_overlaps(r.placements, {}, 2000).empty());  // their boxes do overlap
  // An empty mask lands at the start of the first grid.
  ItemMaskMap empty{{"e", ShapeMask{{0, 0, 0, 0}, 2, 2}}};
  const job::NestResult e = raster_nest(roll(10000, {piece("e", 0, 4000, 4000)}), empty, 2000, OrderKind::Area, 0, 0);
  EXPECT_EQ(e.placements.at(0).xUm, 0);
  EXPECT_EQ(e.placements.at(0).yUm, 0);
}

TEST(RasterNest, LaterVariantsNeverHangOverTheRightEdge) {
  // Five columns; free cells: row 0 columns 2 to 4, rows 1 to 3 column 4. The upright piece fits
  // at column 4; its wide turn would only "fit" at column 2 by hanging over the edge.
  job::NestInput in = roll(10000, {piece("p", 0, 2000, 8000, true)});
  // The first box fills columns 0 and 1 of row 0, the second columns 0 to 3 of rows 1 to 3. The
  // wide turn is 4 cells long, so from column 2 it would need column 5, one past the last.
  in.locked = {{"pl-a-0", "a", 0, 0, 0, 0, 4000, 2000, 0, true}, {"pl-b-0", "b", 0, 0, 0, 2000, 8000, 6000, 0, true}};
  const job::NestResult r = raster_nest(in, {}, 2000, OrderKind::Area, 0, 0);
  ASSERT_EQ(r.placements.size(), 3U);
  EXPECT_EQ(r.placements[2].xUm, 8000);
  EXPECT_EQ(r.placements[2].yUm, 0);
  EXPECT_EQ(r.placements[2].rotationDeg, 0);
}

TEST(RasterNest, SheetsOpenWhenFull) {
  job::NestInput in = roll(4000, {piece("a", 0, 4000, 4000), piece("a", 1, 4000, 4000)});
  in.sheetHeightUm = 4000;
  const job::NestResult r = raster_nest(in, {}, 2000, OrderKind::Area, 0, 0);
  ASSERT_EQ(r.placements.size(), 2U);
  EXPECT_EQ(r.placements[1].sheetIndex, 1U);
  // y counts from the top of each sheet, so the second copy starts at 0 again.
  EXPECT_EQ(r.placements[1].yUm, 0);
}

}  // namespace
}  // namespace tq::shape
