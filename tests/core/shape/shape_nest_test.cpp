/*
 * Feeds small hand-made jobs to the nester and its tiling helpers, then checks what comes back:
 * piece counts, errors, sheets and waste. Inputs start as runs of equal instances, get a margin
 * and gutter of 1 mm, and are adjusted by the test before the run. Placements then go through
 * find_overlaps with the same mask map and 2000 µm cell the nester was given, so both judge the
 * pieces on one grid.
 */
#include "core/shape/shape_nest.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>

#include "core/shape/overlap.hpp"

namespace tq::shape {
namespace {

using namespace std::chrono_literals;

// Indices run from 0 to n - 1, so a second call for the same item would repeat them; the tests
// join runs of different items only.
std::vector<job::Instance> copies(const std::string& item, std::uint32_t n, std::int64_t w, std::int64_t h,
                                  bool rotate = true) {
  std::vector<job::Instance> out;
  for (std::uint32_t i = 0; i < n; ++i) out.push_back({item, i, w, h, rotate, 0});
  return out;
}

// Leaves sheetHeightUm at its default, which the tests use as a roll; a test that wants sheets
// sets it afterwards.
job::NestInput input_of(std::vector<job::Instance> instances, std::int64_t width = 60000) {
  job::NestInput in;
  in.instances = std::move(instances);
  in.sheetWidthUm = width;
  in.marginUm = 1000;
  in.gutterUm = 1000;
  return in;
}

TEST(ShapeNest, AngleStepsAndCandidates) {
  EXPECT_EQ(shape_angle_steps(10, false), std::vector<std::uint16_t>{10});
  EXPECT_EQ(shape_angle_steps(0, true), (std::vector<std::uint16_t>{0, 15}));
  EXPECT_EQ(shape_angle_steps(0, false), std::vector<std::uint16_t>{0});
  // Five candidates per angle step, grouped by step, so index 5 is the first one for 15 degrees.
  // The flag keeps just the first of each step.
  EXPECT_EQ(shape_candidates({0, 15}, false).size(), 10U);
  EXPECT_EQ(shape_candidates({0, 15}, false)[5], (ShapeCandidate{15, OrderKind::Area, 0}));
  EXPECT_EQ(shape_candidates({0, 15}, true), (std::vector<ShapeCandidate>{{0, OrderKind::Area, 0}, {15, OrderKind::Area, 0}}));
}

TEST(ShapeNest, TileDivisorsAndGroups) {
  EXPECT_EQ(tile_divisors(6, 24), (std::vector<std::uint64_t>{6, 3, 2}));
  // Largest first and at most three: 5, 3 and 2 also divide 30 but are cut off, and 30 itself is
  // absent, as it would leave a tile of one piece.
  EXPECT_EQ(tile_divisors(30, 30), (std::vector<std::uint64_t>{15, 10, 6}));
  EXPECT_TRUE(tile_divisors(1, 8).empty());
  EXPECT_FALSE(group_instances_by_item({}));
  std::vector<job::Instance> mixed = copies("a", 3, 1000, 1000);
  // Copies of an item must be interchangeable to form a group, so one differing instance refuses
  // the whole grouping.
  mixed[1].allowRotate = false;
  EXPECT_FALSE(group_instances_by_item(mixed));
  std::vector<job::Instance> two = copies("b", 2, 500, 700);
  for (const auto& i : copies("a", 4, 1000, 1000)) two.push_back(i);
  const auto groups = group_instances_by_item(two);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2U);
  EXPECT_EQ((*groups)[0][0].itemId, "b");
  // Divisor 2 takes half of each group in order of first appearance: one b, then two a, so the
  // last piece is a with index 1.
  const std::vector<job::Instance> tile = tile_instances(*groups, 2);
  ASSERT_EQ(tile.size(), 3U);
  EXPECT_EQ(tile[2].itemId, "a");
  EXPECT_EQ(tile[2].instanceIndex, 1U);
}

TEST(ShapeNest, InvalidGeometry) {
  job::NestInput in = input_of(copies("a", 4, 1000, 1000));
  for (const auto& i : copies("b", 4, 1000, 1000)) in.instances.push_back(i);
  in.marginUm = -1;
  const job::NestResult r = shape_nest(in, {}, 2000, 0ms, false);
  EXPECT_EQ(r.errors, std::vector<job::NestError>{job::NestError::InvalidMargin});
  EXPECT_TRUE(r.placements.empty());
}

TEST(ShapeNest, DeterministicForAPoolSizeAndFreeOfOverlaps) {
  // Discs of 5 x 5 cells with cut corners and a few L pieces, on a roll and on sheets.
  ShapeMask disc = full_mask(5, 5);
  // Cells are stored row by row, so the last corner is 4 * 5 + 4 = 24.
  for (std::uint64_t i : {0, 4, 20, 24}) disc.cells[i] = 0;
  ShapeMask l{{1, 0, 0, 1, 0, 0, 1, 1, 1}, 3, 3};
  const ItemMaskMap masks{{"disc", disc}, {"L", l}};
  job::NestInput in = input_of(copies("disc", 6, 10000, 10000));
  for (const auto& i : copies("L", 4, 6000, 6000)) in.instances.push_back(i);
  for (bool sheets : {false, true}) {
    // The height stays set in the shared input, so the roll pass has to come first.
    if (sheets) in.sheetHeightUm = 30000;
    for (int threads : {1, 3}) {
      // Both runs share one arena because equality is checked per thread count; results for 1 and
      // 3 threads are not compared with each other.
      tbb::task_arena arena(threads);
      job::NestResult first, second;
      arena.execute([&] {
        first = shape_nest(in, masks, 2000, 0ms, true);
        second = shape_nest(in, masks, 2000, 0ms, true);
      });
      EXPECT_EQ(first, second);
      EXPECT_TRUE(first.unplacedItems.empty());
      EXPECT_EQ(first.placements.size(), 10U);
      EXPECT_TRUE(find_overlaps(first.placements, masks, 2000).empty()) << sheets << " " << threads;
    }
  }
}

TEST(ShapeNest, TilesRepeatDownTheSheets) {
  // Twelve equal squares: tiles of 2 to 12 pieces; the result places all and never overlaps.
  job::NestInput in = input_of(copies("sq", 12, 9000, 9000), 22000);
  // Two squares fit across (9000 + 1000 + 9000 = 19000) and four down (39000), so a sheet holds at
  // most eight and twelve need a second.
  in.sheetHeightUm = 42000;
  const job::NestResult r = shape_nest(in, {}, 2000, 0ms, false);
  EXPECT_TRUE(r.unplacedItems.empty());
  EXPECT_EQ(r.placements.size(), 12U);
  EXPECT_TRUE(find_overlaps(r.placements, {}, 2000).empty());
  for (const auto& p : r.placements) {
    EXPECT_LE(p.yUm + p.hUm, 42000 - 1000);
    EXPECT_EQ(p.id, "pl-sq-" + std::to_string(p.instanceIndex));
  }
  EXPECT_GE(r.sheets.size(), 2U);
}

TEST(ShapeNest, WasteStaysAFractionWhenTurnedPiecesBoxesOverlap) {
  // Thin bars across their boxes, free angles: the bars lie close side by side, so their boxes
  // overlap and add up to more than the sheet's area.
  ShapeMask bar = full_mask(40, 23);
  for (std::uint64_t y = 0; y < bar.rows; ++y) {
    for (std::uint64_t x = 0; x < bar.cols; ++x) {
      // Distance in cells from a line through the box centre at 30 degrees (0.5 and 0.866 are its
      // sine and cosine). Cell (0, 0) gives -9.96 + 10 = 0.04 and is filled; (39, 0) gives about
      // -19.5 and stays empty.
      const double across = (static_cast<double>(y) - 11.5) * 0.866 - (static_cast<double>(x) - 20.0) * 0.5;
      bar.cells[y * bar.cols + x] = std::abs(across) < 1.5 ? 1 : 0;
    }
  }
  const ItemMaskMap masks{{"bar", bar}};
  const job::NestInput in = input_of(copies("bar", 8, 80000, 46000), 120000);
  const job::NestResult r = shape_nest(in, masks, 2000, 0ms, true);
  ASSERT_EQ(r.placements.size(), 8U);
  EXPECT_TRUE(find_overlaps(r.placements, masks, 2000).empty());
  double used = 0, area = 0;
  for (const auto& s : r.sheets) {
    used += static_cast<double>(s.usedAreaUm2);
    area += static_cast<double>(s.widthUm) * static_cast<double>(s.heightUm);
  }
  // Guards the test itself: if the boxes no longer outgrew the sheet, the zero below would prove
  // nothing about the lower bound.
  ASSERT_LT(1.0 - used / area, 0.0) << "the case the bound is for";
  EXPECT_EQ(r.wastePct, 0.0);
}

TEST(ShapeNest, PiecesThatFitNowhereStayUnplaced) {
  job::NestInput in = input_of(copies("big", 2, 90000, 90000, false));
  const job::NestResult r = shape_nest(in, {}, 2000, 0ms, false);
  EXPECT_EQ(r.unplacedItems.size(), 2U);
  // Two pieces fail, yet the error is listed once.
  EXPECT_EQ(r.errors, std::vector<job::NestError>{job::NestError::PieceLargerThanSheet});
}

}  // namespace
}  // namespace tq::shape
