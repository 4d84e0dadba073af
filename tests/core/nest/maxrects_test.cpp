#include "core/nest/maxrects.hpp"

#include <gtest/gtest.h>

#include "bench/nest/zero_waste.hpp"
#include "tests/core/nest/fixtures.hpp"
#include "tests/core/nest/random_jobs.hpp"
#ifdef TQ_HAVE_NEST_BASELINE
#include "nest_baseline/maxrects.hpp"
#endif

namespace tq::nest {
namespace {
using namespace testing;

NestResult pack(const NestInput& in, std::vector<std::size_t> order, FitHeuristic h = FitHeuristic::BestShortSide) {
  return maxrects_pack(in, order, h);
}

#ifdef TQ_HAVE_NEST_BASELINE
constexpr bool kBaseline = true;
/// The run of the packer of the bench-baseline tag (bench/baselines.cmake): the straightforward
/// free-list loops that today's replaced.
NestResult baseline_pack(const NestInput& in, std::span<const std::size_t> order, FitHeuristic h) {
  return nest_baseline::maxrects_pack_resolved(in, nest_baseline::resolve_geometry(in), order,
                                               static_cast<nest_baseline::FitHeuristic>(h));
}
#else
constexpr bool kBaseline = false;
NestResult baseline_pack(const NestInput&, std::span<const std::size_t>, FitHeuristic) { return {}; }
#endif
constexpr const char* kNoBaseline = "the bench-baseline tag is not in this clone: no baseline packer to compare with";

TEST(MaxrectsPack, WorkedExampleBothOrders) {
  NestInput in = sheets(1000, 1000);
  in.instances = {piece("a", 0, 400, 300), piece("b", 0, 600, 1000)};
  NestResult r = pack(in, {0, 1});
  EXPECT_EQ(r.placements[0], placed("a", 0, 0, 0, 0, 400, 300));
  EXPECT_EQ(r.placements[1], placed("b", 0, 0, 400, 0, 600, 1000));
  EXPECT_DOUBLE_EQ(r.wastePct, 1.0 - (400.0 * 300 + 600.0 * 1000) / 1e6);
  r = pack(in, {1, 0});
  EXPECT_EQ(r.placements[0], placed("b", 0, 0, 0, 0, 600, 1000));
  EXPECT_EQ(r.placements[1], placed("a", 0, 0, 600, 0, 400, 300));
}

TEST(SplitFreeRects, CutsAndPrunes) {
  FreeList list = initial_free_rects(PackFrame{0, 0, 1000, 1000, 0, 0, 1000, 1000}, 1).front();
  SplitScratch scratch;
  split_free_rects(list, FreeRect{0, 0, 400, 300}, scratch);
  EXPECT_EQ(list.rects, (std::vector<FreeRect>{{0, 300, 1000, 700}, {400, 0, 600, 1000}}));
  EXPECT_EQ(list.maxW, 1000);
  EXPECT_EQ(list.maxH, 1000);

  // Two identical parts of one split leave one copy; a part inside another rectangle goes.
  FreeList twins;
  twins.rects = {{0, 0, 100, 50}, {0, 0, 50, 100}};
  split_free_rects(twins, FreeRect{50, 50, 50, 50}, scratch);
  EXPECT_EQ(twins.rects, (std::vector<FreeRect>{{0, 0, 100, 50}, {0, 0, 50, 100}}));
  FreeList dup;
  dup.rects = {{0, 0, 100, 100}, {200, 0, 100, 100}};
  split_free_rects(dup, FreeRect{0, 40, 300, 20}, scratch);
  EXPECT_EQ(dup.rects, (std::vector<FreeRect>{{0, 0, 100, 40}, {0, 60, 100, 40}, {200, 0, 100, 40}, {200, 60, 100, 40}}));
  FreeList same;
  same.rects = {{0, 0, 100, 100}};
  split_free_rects(same, FreeRect{0, 0, 100, 10}, scratch);
  EXPECT_EQ(same.rects, (std::vector<FreeRect>{{0, 10, 100, 90}}));
}

TEST(MaxrectsPack, KeepsGuttersOnEverySide) {
  NestInput in = sheets(300, 300, 0, 10);
  in.gutterYUm = 20;
  in.instances = {piece("a", 0, 100, 100), piece("b", 0, 190, 100), piece("c", 0, 300, 180)};
  const NestResult r = pack(in, {0, 1, 2});
  EXPECT_EQ(r.placements[0].xUm, 0);
  EXPECT_EQ(r.placements[1].xUm, 110) << "beside a, one gutter X apart, ending at the right limit";
  EXPECT_EQ(r.placements[1].yUm, 0);
  EXPECT_EQ(r.placements[2].yUm, 120) << "below, one gutter Y apart, ending at the bottom limit";
  EXPECT_EQ(r.placements[2].sheetIndex, 0u);

  // A piece placed later never ends right at the left edge of an earlier one.
  NestInput left = sheets(300, 100, 0, 10);
  left.instances = {piece("big", 0, 200, 100), piece("small", 0, 90, 100), piece("tiny", 0, 95, 100)};
  const NestResult l = pack(left, {0, 1, 2});
  EXPECT_EQ(l.placements[1].xUm, 210);
  EXPECT_EQ(l.placements[2].sheetIndex, 1u);
}

TEST(MaxrectsPack, TiesAndOrientations) {
  // Equal scores: smaller y, then smaller x.
  NestInput in = sheets(1000, 1000);
  in.locked = {placed("l", 0, 0, 0, 0, 500, 500, true), placed("m", 0, 0, 500, 500, 500, 500, true)};
  in.instances = {piece("p", 0, 500, 500)};
  NestResult r = pack(in, {0});
  EXPECT_EQ(r.placements[2].xUm, 500);
  EXPECT_EQ(r.placements[2].yUm, 0);

  // Own orientation at 270 and turned at 0 with equal scores: the turned one.
  NestInput turn = sheets(1000, 1000);
  turn.instances = {piece("t", 0, 200, 100, true, 270)};
  r = pack(turn, {0});
  EXPECT_EQ(r.placements[0].rotationDeg, 0);
  EXPECT_EQ(r.placements[0].wUm, 100);

  // A new sheet takes the own orientation unscored.
  NestInput fresh = sheets(1000, 1000);
  fresh.instances = {piece("f", 0, 1000, 1000), piece("g", 0, 300, 900, true)};
  r = pack(fresh, {0, 1});
  EXPECT_EQ(r.placements[1].sheetIndex, 1u);
  EXPECT_EQ(r.placements[1].wUm, 300);
  EXPECT_EQ(r.placements[1].xUm, 0);
  EXPECT_EQ(r.placements[1].yUm, 0);
}

TEST(MaxrectsPack, LockedSheetsExistFromTheStart) {
  NestInput in = sheets(1000, 1000, 10);
  in.locked = {placed("l", 0, 0, 10, 10, 980, 980, true), placed("l", 1, 2, 10, 10, 980, 980, true)};
  in.instances = {piece("p", 0, 100, 100), piece("q", 0, 100, 100, false), piece("z", 0, 2000, 10)};
  const NestResult r = pack(in, {0, 1, 2});
  ASSERT_EQ(r.placements.size(), 4u);
  EXPECT_EQ(r.placements[0], in.locked[0]);
  EXPECT_EQ(r.placements[1], in.locked[1]);
  EXPECT_EQ(r.placements[2].sheetIndex, 1u);
  EXPECT_EQ(r.placements[3].sheetIndex, 1u);
  EXPECT_EQ(r.sheets.size(), 3u);
  EXPECT_EQ(r.unplacedItems, (std::vector<UnplacedItem>{{"z", 0, "PieceLargerThanSheet"}}));
  EXPECT_EQ(r.errors, std::vector<NestError>{NestError::PieceLargerThanSheet});
}

TEST(MaxrectsPack, CapsAbsurdLockedSheetIndices) {
  NestInput in = sheets(1000, 1000);
  in.locked = {placed("far", 0, 4'000'000'000u, 0, 0, 10, 10, true)};
  in.instances = {piece("p", 0, 100, 100)};
  const NestResult r = pack(in, {0});
  ASSERT_EQ(r.placements.size(), 1u);
  EXPECT_EQ(r.placements[0].id, "pl-p-0");
  EXPECT_EQ(r.sheets.size(), 1u);
  EXPECT_EQ(r.unplacedItems, (std::vector<UnplacedItem>{{"far", 0, "PieceLargerThanSheet"}}));
}

TEST(MaxrectsPack, HeuristicsScoreDifferently) {
  // Free rects after a 600 × 600 corner piece: below (0,600,1000,400) and right (600,0,400,1000).
  NestInput in = sheets(1000, 1000);
  in.instances = {piece("c", 0, 600, 600), piece("p", 0, 390, 300)};
  // Short side: below leaves (610, 100), right leaves (10, 700): right wins (10 < 100).
  EXPECT_EQ(pack(in, {0, 1}, FitHeuristic::BestShortSide).placements[1].xUm, 600);
  // Long side: below leaves long 610, right 700: below wins.
  EXPECT_EQ(pack(in, {0, 1}, FitHeuristic::BestLongSide).placements[1].yUm, 600);
  // Area: both 400000 (ties on area), then short side 10 vs 100: right wins.
  EXPECT_EQ(pack(in, {0, 1}, FitHeuristic::BestArea).placements[1].xUm, 600);
}

// The packer's free-list loops against the straightforward ones they replaced: the same result,
// placement for placement, on the seeded zero-waste cuts (many equal edges, so many ties and
// containments) and on mixed jobs with gutters, margins, locked pieces and several sheets, with
// one workspace reused across all the runs.
TEST(MaxrectsPack, PlacesAsTheBaselineLoops) {
  if (!kBaseline) GTEST_SKIP() << kNoBaseline;
  MaxrectsWorkspace ws;
  auto check = [&](const NestInput& in, std::span<const std::size_t> order, const std::string& what) {
    const NestGeometry g = resolve_geometry(in);
    for (FitHeuristic h : {FitHeuristic::BestShortSide, FitHeuristic::BestArea, FitHeuristic::BestLongSide}) {
      EXPECT_EQ(maxrects_pack_resolved(in, g, order, h, ws), baseline_pack(in, order, h))
          << what << " heuristic " << static_cast<int>(h);
    }
  };
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    NestInput in = bench::zero_waste_job(300, seed);
    check(in, sorted_by_key(in.instances, sort_key_area), "zero-waste seed " + std::to_string(seed));
    std::vector<std::size_t> shuffled = sorted_by_key(in.instances, sort_key_area);
    try_shuffle(shuffled, seed);
    check(in, shuffled, "zero-waste shuffled, seed " + std::to_string(seed));
    in.gutterUm = 3000;
    in.sheetHeightUm = 400000;  // several sheets
    check(in, shuffled, "zero-waste with gutters on short sheets, seed " + std::to_string(seed));
  }
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    const NestInput in = random_job(seed, {.maxPieces = 60, .locked = seed % 2 == 0});
    if (validate_nest_input(in)) continue;
    check(in, sorted_by_key(in.instances, sort_key_height), "random job " + std::to_string(seed));
  }
}

// Hundreds of sheets, most of them full but for strips that are wide or tall (so their largest
// width and height alone would let any piece in): each piece still goes to the first sheet that
// has room for it, as the walk over every sheet finds it. Locked pieces on sheets 0 and 6 open
// seven sheets at the start, and the sheets opened later pass several powers of two.
TEST(MaxrectsPack, FindsTheFirstSheetWithRoomAmongHundreds) {
  std::mt19937_64 rng(63);
  auto um = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  NestInput in = sheets(580000, 1000000, 5000, 3000);
  for (std::uint32_t i = 0; i < 2500; ++i) {
    const bool strip = i % 11 == 0;
    in.instances.push_back(piece("p" + std::to_string(i), 0, strip ? um(400000, 560000) : um(20000, 300999),
                                 strip ? um(8000, 40000) : um(20000, 300999), i % 3 != 0));
  }
  in.locked = {placed("l", 0, 0, 5000, 5000, 200000, 300000, true), placed("l", 1, 6, 300000, 600000, 100000, 100000, true)};
  MaxrectsWorkspace ws;
  const NestGeometry g = resolve_geometry(in);
  std::vector<std::size_t> shuffled = sorted_by_key(in.instances, sort_key_area);
  try_shuffle(shuffled, 5);
  for (const auto& order : {sorted_by_key(in.instances, sort_key_area), sorted_by_key(in.instances, sort_key_width), shuffled}) {
    for (FitHeuristic h : {FitHeuristic::BestShortSide, FitHeuristic::BestArea, FitHeuristic::BestLongSide}) {
      const NestResult r = maxrects_pack_resolved(in, g, order, h, ws);
      EXPECT_GT(r.sheets.size(), 100u);
      if (kBaseline) {
        EXPECT_EQ(r, baseline_pack(in, order, h)) << "heuristic " << static_cast<int>(h);
      }
    }
  }
}

}  // namespace
}  // namespace tq::nest
