/*
 * Checks the steps around packing: which geometry is refused, how margins and gutters resolve to
 * usable space, how placement ids are formed and which locked pieces are kept. A request first
 * passes validate_nest_input, which returns a finished result to reject it and nothing to accept
 * it. resolve_geometry then fills each side or gutter that was not given from the general value.
 * Presets must resolve to the same numbers through the nester as through their own functions.
 */
#include <gtest/gtest.h>

#include "core/job/preset_geometry.hpp"
#include "core/nest/nest.hpp"
#include "tests/core/nest/fixtures.hpp"

namespace tq::nest {
namespace {
using namespace testing;

struct GeometryCase {
  const char* name;
  NestInput input;
  bool valid;
};

// Works on its own copy of the request, so a case can be written as one expression in the table
// below.
NestInput with(NestInput in, auto change) {
  change(in);
  return in;
}

TEST(ValidateNestInput, AcceptsAndRejectsGeometry) {
  // Usable space must be at least 1 um: 101 - 50 - 50 = 1 passes, 100 - 50 - 50 = 0 does not. The
  // last case must be refused without plainly subtracting the margin from INT64_MIN, which would
  // overflow.
  const GeometryCase cases[] = {
      {"usable width 0", sheets(100, 100, 50), false},
      {"usable width 1", with(sheets(101, 100, 0), [](NestInput& i) { i.marginLeftUm = 50; i.marginRightUm = 50; }), true},
      {"usable height 0 on sheets", with(sheets(1000, 100, 10), [](NestInput& i) { i.marginBottomUm = 90; }), false},
      {"roll ignores height", roll(1000, 10), true},
      {"negative gutter Y", with(sheets(1000, 1000, 0, 5), [](NestInput& i) { i.gutterYUm = -1; }), false},
      {"negative gutter", sheets(1000, 1000, 0, -1), false},
      {"negative margin unused", with(sheets(1000, 1000, -5), [](NestInput& i) {
         // With all four sides given, the general margin of -5 is never used and so does not count
         // against the request.
         i.marginTopUm = 0; i.marginRightUm = 0; i.marginBottomUm = 0; i.marginLeftUm = 0; }), true},
      {"negative margin used", sheets(1000, 1000, -5), false},
      {"negative side margin", with(sheets(1000, 1000, 5), [](NestInput& i) { i.marginTopUm = -1; }), false},
      {"sheet width at the limit", with(sheets(INT64_MIN, 100, 0), [](NestInput& i) { i.marginLeftUm = 5; }), false},
  };
  for (const auto& c : cases) {
    const auto r = validate_nest_input(c.input);
    EXPECT_EQ(!r.has_value(), c.valid) << c.name;
    if (r) {
      EXPECT_EQ(*r, invalid_geometry_result()) << c.name;
    }
  }
  // Bad gutters are reported as InvalidMargin too: there is one result for every refused geometry.
  const NestResult invalid = invalid_geometry_result();
  EXPECT_TRUE(invalid.placements.empty() && invalid.sheets.empty() && invalid.unplacedItems.empty());
  EXPECT_EQ(invalid.errors, std::vector<NestError>{NestError::InvalidMargin});
  EXPECT_EQ(invalid.wastePct, 0.0);
}

TEST(ResolveGeometry, AppliesFallbacks) {
  NestInput in = sheets(1000, 800, 10, 4);
  in.marginTopUm = 20;
  const NestGeometry g = resolve_geometry(in);
  EXPECT_EQ(g.top, 20);
  EXPECT_EQ(g.left, 10);
  EXPECT_EQ(g.gutterY, 4);
  // Sizes lose both margins, 1000 - 10 - 10 = 980 and 800 - 20 - 10 = 770, while the limits are
  // positions on the sheet and lose just the far one: 990 and 790.
  EXPECT_EQ(g.usableWidth, 980);
  EXPECT_EQ(g.usableHeight, 770);
  EXPECT_EQ(g.rightLimit, 990);
  EXPECT_EQ(g.bottomLimit, 790);
  in.gutterYUm = 7;
  EXPECT_EQ(resolve_geometry(in).gutterY, 7);
}

TEST(ResolveGeometry, AGivenPresetResolvesAsItsOwnFallbacks) {
  // The request of a preset carries its raw fields; the nester's rule gives the margins and gaps
  // the preset's readers show.
  for (const bool own_sides : {false, true}) {
    job::MaterialPreset p;
    p.widthUm = 580000;
    p.maxSegmentLengthUm = 800000;
    p.marginUm = 5000;
    p.marginTopUm = 2000;
    p.gutterUm = 3000;
    if (own_sides) {
      // A side given as 0 differs from a side not given; if just one of the two paths fell back to
      // 5000 here, the comparison would fail.
      p.marginRightUm = 0;
      p.marginBottomUm = 7000;
      p.marginLeftUm = 1000;
      p.gutterYUm = 1500;
    }
    const NestGeometry g = resolve_geometry(job::nest_input_from_preset(p, {}));
    const job::SideMargins m = job::effective_margins(p);
    EXPECT_EQ((job::SideMargins{g.top, g.right, g.bottom, g.left}), m) << own_sides;
    EXPECT_EQ(g.gutterX, job::effective_gutter_x(p)) << own_sides;
    EXPECT_EQ(g.gutterY, job::effective_gutter_y(p)) << own_sides;
  }
}

TEST(PlacementIds, FollowTheItemAndCopy) {
  EXPECT_EQ(placement_id("a7", 3), "pl-a7-3");
  // The reason is fixed and does not depend on the size: even a 1 x 1 piece gets it.
  const UnplacedItem u = unplaced_piece(piece("big", 2, 1, 1));
  EXPECT_EQ(u, (UnplacedItem{"big", 2, "PieceLargerThanSheet"}));
}

TEST(SplitLocked, ReportsSheetIndicesBeyondTheCap) {
  NestInput in = sheets(1000, 1000);
  // The cap itself is still allowed. A locked piece makes the sheets before its own exist as well,
  // so an index of four billion has to be dropped before packing.
  in.locked = {placed("a", 0, kMaxLockedSheetIndex, 0, 0, 10, 10, true),
               placed("b", 0, 4000000000u, 0, 0, 10, 10, true)};
  const LockedSplit split = split_locked(in);
  ASSERT_EQ(split.kept.size(), 1u);
  EXPECT_EQ(split.kept[0].itemId, "a");
  EXPECT_EQ(split.unplaced, (std::vector<UnplacedItem>{{"b", 0, "PieceLargerThanSheet"}}));
}

}  // namespace
}  // namespace tq::nest
