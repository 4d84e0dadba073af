/*
 * Pins the micrometre to pixel conversion, um * dpi / 25400: halves round up, negatives give 0
 * unsigned, and huge inputs stop at UINT32_MAX.
 */
#include "core/raster/pixel_units.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tq::output {
namespace {

TEST(UmToPx, RoundsHalfAwayAndSaturates) {
  EXPECT_EQ(um_to_px(25400, 254), 254u);
  EXPECT_EQ(um_to_px(50, 254), 1u);  // 0.5 px
  EXPECT_EQ(um_to_px(49, 254), 0u);
  EXPECT_EQ(um_to_px(-25400, 254), 0u);
  EXPECT_EQ(um_to_px(INT64_MAX, 300), UINT32_MAX);
  EXPECT_EQ(um_to_px_signed(-25400, 254), -254);
}

}  // namespace
}  // namespace tq::output
