#include <gtest/gtest.h>

#include "core/nest/nest.hpp"
#include "tests/core/nest/fixtures.hpp"

namespace tq::nest {
namespace {
using namespace testing;

TEST(BuildNestResult, EmptyRunHasNothing) {
  const NestResult r = build_nest_result(sheets(1000, 1000), {}, {}, {});
  EXPECT_EQ(r, NestResult{});
}

TEST(BuildNestResult, ListsEverySheetUpToTheHighestIndex) {
  NestInput in = sheets(1000, 300000, 0);
  in.marginBottomUm = 30;
  in.trimSegments = true;
  const NestResult r = build_nest_result(
      in, {placed("n", 0, 0, 0, 0, 100, 200000), placed("l", 0, 3, 0, 0, 100, 50, true)}, {}, {});
  ASSERT_EQ(r.sheets.size(), 4u);
  EXPECT_EQ(r.sheets[0], (Sheet{0, 1000, 200030, 100 * 200000}));
  EXPECT_EQ(r.sheets[1], (Sheet{1, 1000, 100000, 0}));
  EXPECT_EQ(r.sheets[2], (Sheet{2, 1000, 100000, 0}));
  EXPECT_EQ(r.sheets[3], (Sheet{3, 1000, 100000, 5000}));
  const double used = 100.0 * 200000 + 5000;
  const double total = 1000.0 * (200030 + 3 * 100000);
  EXPECT_DOUBLE_EQ(r.wastePct, 1.0 - used / total);

  in.sheetHeightUm = 80000;  // shorter than the trim minimum: full height
  const NestResult small = build_nest_result(in, {placed("n", 0, 1, 0, 0, 10, 10)}, {}, {});
  EXPECT_EQ(small.sheets[0].heightUm, 80000);
  EXPECT_EQ(small.sheets[1].heightUm, 80000);

  in.trimSegments = false;
  in.sheetHeightUm = 500000;
  EXPECT_EQ(build_nest_result(in, {placed("n", 0, 0, 0, 0, 10, 10)}, {}, {}).sheets[0].heightUm, 500000);
}

TEST(BuildNestResult, RollHeightIsLowestBottomPlusMargin) {
  NestInput in = roll(1000, 7);
  in.trimSegments = true;  // plays no part on a roll
  const NestResult r = build_nest_result(in, {placed("a", 0, 0, 7, 7, 10, 20)}, {}, {});
  EXPECT_EQ(r.sheets.at(0).heightUm, 34);
}

TEST(BuildNestResult, AddsOneErrorForUnplacedPieces) {
  std::vector<UnplacedItem> unplaced(3, UnplacedItem{"x", 0, "PieceLargerThanSheet"});
  const NestResult r = build_nest_result(sheets(100, 100), {}, unplaced, {});
  EXPECT_EQ(r.unplacedItems.size(), 3u);
  EXPECT_EQ(r.errors, std::vector<NestError>{NestError::PieceLargerThanSheet});
  const NestResult again = build_nest_result(sheets(100, 100), {}, unplaced, {NestError::PieceLargerThanSheet});
  EXPECT_EQ(again.errors.size(), 1u);
}

TEST(BuildNestResult, AreasAreExact) {
  const std::int64_t big = 3'000'000'000;  // 3 km: the product passes 2^63 only when summed
  NestInput in = sheets(big, big);
  const NestResult r = build_nest_result(
      in, {placed("a", 0, 0, 0, 0, big, big / 2), placed("b", 0, 0, 0, big / 2, big, big / 2)}, {}, {});
  EXPECT_EQ(r.sheets[0].usedAreaUm2, big * big);
  EXPECT_DOUBLE_EQ(r.wastePct, 0.0);
}

struct AlignCase {
  const char* name;
  job::Align align;
  std::vector<Placement> in;
  std::vector<std::int64_t> xs;  // expected xUm after alignment
};

TEST(BuildNestResult, AlignsRows) {
  const AlignCase cases[] = {
      {"center gap 5 moves 2", job::Align::Center, {placed("a", 0, 0, 0, 0, 95, 10)}, {2}},
      {"right gap 5 moves 5", job::Align::Right, {placed("a", 0, 0, 0, 0, 95, 10)}, {5}},
      {"left stays", job::Align::Left, {placed("a", 0, 0, 0, 0, 95, 10)}, {0}},
      {"full row stays", job::Align::Right, {placed("a", 0, 0, 0, 0, 100, 10)}, {0}},
      {"locked row stays", job::Align::Right,
       {placed("a", 0, 0, 0, 0, 10, 10), placed("b", 0, 0, 20, 0, 10, 10, true)}, {0, 20}},
      {"rows by overlap", job::Align::Right,
       {placed("a", 0, 0, 0, 0, 50, 100), placed("b", 0, 0, 60, 10, 20, 20), placed("c", 0, 0, 0, 100, 90, 10)},
       {20, 80, 10}},
      {"sheets apart", job::Align::Right,
       {placed("a", 0, 0, 0, 0, 50, 10), placed("b", 0, 1, 0, 0, 70, 10)}, {50, 30}},
  };
  for (const auto& c : cases) {
    NestInput in = sheets(100, 1000);
    in.align = c.align;
    const NestResult r = build_nest_result(in, c.in, {}, {});
    ASSERT_EQ(r.placements.size(), c.xs.size()) << c.name;
    for (std::size_t i = 0; i < c.xs.size(); ++i) EXPECT_EQ(r.placements[i].xUm, c.xs[i]) << c.name << " " << i;
  }
}

// Two rows that move by different amounts must not come closer than the gutters: a piece whose
// top lies within the row gap below the row above belongs to that row.
TEST(BuildNestResult, AlignmentKeepsTheGutters) {
  NestInput in = sheets(300, 1000, 0, 10);
  in.align = job::Align::Center;
  // a ends at y 100; b starts at 105 (within the gap of 10 below a), side by side with a.
  const NestResult r = build_nest_result(
      in, {placed("a", 0, 0, 0, 0, 100, 100), placed("b", 0, 0, 110, 105, 50, 50)}, {}, {});
  const Placement& a = r.placements[0];
  const Placement& b = r.placements[1];
  EXPECT_EQ(b.xUm - (a.xUm + a.wUm), 10) << "moved together";
  EXPECT_EQ(a.xUm, 70);
  // A piece one full gap below starts a new row of its own.
  const NestResult apart = build_nest_result(
      in, {placed("a", 0, 0, 0, 0, 100, 100), placed("b", 0, 0, 0, 110, 50, 50)}, {}, {});
  EXPECT_EQ(apart.placements[0].xUm, 100);
  EXPECT_EQ(apart.placements[1].xUm, 125);
}

}  // namespace
}  // namespace tq::nest
