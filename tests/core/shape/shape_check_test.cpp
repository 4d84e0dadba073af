// The invariant check of true-shape results: interlocked pieces whose boxes overlap pass while
// their masks keep the gutter; masks that share a cell or come closer than the gutter abort.
#include "core/shape/shape_check.hpp"

#include <gtest/gtest.h>

#include "core/nest/nest.hpp"

namespace tq::shape {
namespace {

job::Placement at(std::string item, std::uint32_t index, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return job::Placement{nest::placement_id(item, index), item, index, 0, x, y, w, h, 0, false};
}

// An L of 3 x 3 cells (6 x 6 mm, the top-right 2 x 2 cells empty) and a square of `side` without
// a mask on a roll with gutter `gutter`.
struct Fixture {
  job::NestInput input;
  ItemMaskMap masks;
  std::int64_t side = 0;
};
Fixture ells(std::int64_t gutter, std::int64_t side) {
  Fixture f;
  f.input.sheetWidthUm = 40000;
  f.input.gutterUm = gutter;
  f.side = side;
  f.input.instances = {{"L", 0, 6000, 6000, false, 0}, {"sq", 0, side, side, false, 0}};
  f.masks.emplace("L", ShapeMask{{1, 0, 0, 1, 0, 0, 1, 1, 1}, 3, 3, 0, 0, {}});
  return f;
}

job::NestResult with(const Fixture& f, std::int64_t sqX, std::int64_t sqY) {
  return nest::build_nest_result(f.input, {at("L", 0, 0, 0, 6000, 6000), at("sq", 0, sqX, sqY, f.side, f.side)}, {}, {});
}

TEST(CheckShapeResult, InterlockedPiecesKeepingTheGutterPass) {
  // The square in the L's empty corner: boxes overlap, masks do not.
  const Fixture f = ells(0, 4000);
  check_shape_result(f.input, f.masks, 2000, with(f, 2000, 0));
  // With a gutter of 1 mm a smaller square stands a cell off the L's cells.
  const Fixture g = ells(1000, 2000);
  check_shape_result(g.input, g.masks, 2000, with(g, 4000, 0));
}

TEST(CheckShapeResultDeathTest, MasksTooCloseAbortNamingThePieces) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Fixture f = ells(0, 4000);
  EXPECT_DEATH(check_shape_result(f.input, f.masks, 2000, with(f, 1000, 0)),
               "no two pieces' masks closer than the gutters: pl-L-0 .* and pl-sq-0");
  const Fixture g = ells(1000, 2000);
  EXPECT_DEATH(check_shape_result(g.input, g.masks, 2000, with(g, 2000, 0)),
               "no two pieces' masks closer than the gutters: pl-L-0 .* and pl-sq-0");
}

}  // namespace
}  // namespace tq::shape
