/*
 * Checks how a material preset is turned into margins, gaps and a nesting input. The effective_
 * functions resolve fallbacks on the fly, nest_input_from_preset copies the unresolved fields, and
 * fill_preset_fallbacks writes the resolved values into the preset itself.
 */
#include "core/job/preset_geometry.hpp"

#include <gtest/gtest.h>

namespace tq::job {
namespace {

// Sets one side margin and leaves the other three, the row gap and both lengths absent, so
// fallbacks have something to fill.
MaterialPreset preset() {
  MaterialPreset p;
  p.widthUm = 580000;
  p.marginUm = 5000;
  p.marginTopUm = 2000;
  p.gutterUm = 3000;
  return p;
}

TEST(PresetGeometry, SideMarginsAndRowGapFallBack) {
  MaterialPreset p = preset();
  EXPECT_EQ(effective_margins(p), (SideMargins{2000, 5000, 5000, 5000}));
  EXPECT_EQ(effective_gutter_x(p), 3000);
  EXPECT_EQ(effective_gutter_y(p), 3000);
  p.gutterYUm = 1000;
  // Zero is a value of its own, not an absence: the left margin stays 0 and does not fall back to
  // 5000.
  p.marginLeftUm = 0;
  EXPECT_EQ(effective_gutter_y(p), 1000);
  EXPECT_EQ(effective_margins(p).left, 0);
}

TEST(PresetGeometry, OpenRollIgnoresTheOlderHeight) {
  MaterialPreset p = preset();
  p.heightUm = 1000000;
  EXPECT_TRUE(is_open_roll(p));
  EXPECT_EQ(nest_input_from_preset(p, {}).sheetHeightUm, std::nullopt);
  // The segment length alone decides whether the roll is open; heightUm did not close it above.
  p.maxSegmentLengthUm = 800000;
  EXPECT_FALSE(is_open_roll(p));
}

TEST(PresetGeometry, NestInputFromPreset) {
  MaterialPreset p = preset();
  p.maxSegmentLengthUm = 800000;
  p.autoTrimSegments = false;
  const NestInput in = nest_input_from_preset(p, {Instance{"a", 0, 10, 20, true, 0}});
  EXPECT_EQ(in.instances.size(), 1u);
  EXPECT_EQ(in.sheetWidthUm, 580000);
  EXPECT_EQ(in.sheetHeightUm, 800000);
  // The preset's own fields; the nester resolves the fallbacks.
  EXPECT_EQ(in.marginUm, 5000);
  EXPECT_EQ(in.marginTopUm, 2000);
  EXPECT_EQ(in.marginRightUm, std::nullopt);
  EXPECT_EQ(in.marginBottomUm, std::nullopt);
  EXPECT_EQ(in.marginLeftUm, std::nullopt);
  EXPECT_EQ(in.gutterUm, 3000);
  EXPECT_EQ(in.gutterYUm, std::nullopt);
  EXPECT_FALSE(in.trimSegments);
}

TEST(PresetGeometry, FallbacksFillOnlyWhatIsAbsent) {
  MaterialPreset older = preset();  // marginTopUm 2000 of its own, no row gap, no segment length
  older.heightUm = 420000;
  // The older height is copied into the absent segment length and also stays in place. The order
  // of calls therefore matters: before this step such a preset counts as an open roll, afterwards
  // it does not.
  fill_preset_fallbacks(older);
  EXPECT_EQ(older.maxSegmentLengthUm, 420000);
  EXPECT_EQ(older.heightUm, 420000);
  EXPECT_EQ(older.marginTopUm, 2000);
  EXPECT_EQ(older.marginRightUm, 5000);
  EXPECT_EQ(older.marginBottomUm, 5000);
  EXPECT_EQ(older.marginLeftUm, 5000);
  EXPECT_EQ(older.gutterYUm, 3000);

  MaterialPreset roll = preset();
  roll.maxSegmentLengthUm = 1000000;
  roll.heightUm = 420000;
  // An explicit zero gap must survive the filling, as must a segment length that differs from
  // heightUm.
  roll.gutterYUm = 0;
  fill_preset_fallbacks(roll);
  EXPECT_EQ(roll.maxSegmentLengthUm, 1000000);
  EXPECT_EQ(roll.gutterYUm, 0);

  // With neither length given there is nothing to copy, so the roll stays open.
  MaterialPreset open = preset();
  fill_preset_fallbacks(open);
  EXPECT_EQ(open.maxSegmentLengthUm, std::nullopt);
}

}  // namespace
}  // namespace tq::job
