/*
 * Pins down the clean-up of traced outlines, from single steps on hand-made closed paths to the
 * whole mapping from raw edge points to micrometre paths. The single steps drop points within a
 * tolerance, turn short bevels back into corners and round the stretches between corners. The
 * mapping test then runs a raw ring through the full chain and counts the points that remain.
 * Paths are compared point by point, so the start point and the direction matter as well as the
 * shape.
 */
#include "core/contour/refine.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace tq::contour {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of Point
// and outside the unnamed one; otherwise a failure would print raw bytes.
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

Path pts(std::initializer_list<std::pair<double, double>> l) {
  Path p;
  for (auto [x, y] : l) p.push_back({x, y});
  return p;
}

TEST(SharpenCorners, BevelsGiveWayToSharpCorners) {
  // Each bevel is about 1.41 long. The sides next to the first one, x = 0 and y = 0, meet at (0,
  // 0) when prolonged, and that point replaces both bevel ends.
  const Path bevelled = pts({{0, 1}, {1, 0}, {9, 0}, {10, 1}, {10, 9}, {9, 10}, {1, 10}, {0, 9}});
  EXPECT_EQ(sharpen_corners(bevelled, 1.0), pts({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  // Started on the bevel's far end: the bevel on the closing edge stays.
  const Path shifted = pts({{1, 0}, {9, 0}, {10, 1}, {10, 9}, {9, 10}, {1, 10}, {0, 9}, {0, 1}});
  EXPECT_EQ(sharpen_corners(shifted, 1.0), pts({{1, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 1}}));
  // With half-size cells the bevels are longer than 2.2 cells.
  EXPECT_EQ(sharpen_corners(bevelled, 0.5), bevelled);
  EXPECT_EQ(sharpen_corners(shifted, 0.5), shifted);
}

TEST(Refine, SmallPathsPassUnchanged) {
  const Path diamond = pts({{5000, 0}, {0, 5000}, {5000, 10000}, {10000, 5000}});
  EXPECT_EQ(simplify_path(diamond, 900), diamond);
  EXPECT_EQ(sharpen_corners(diamond, 1000), diamond);
  EXPECT_EQ(smooth_between_corners(diamond, 9.375), diamond);
  const Path tri = pts({{0, 0}, {10, 0}, {0, 10}});
  EXPECT_EQ(smooth_between_corners(sharpen_corners(simplify_path(tri, 1), 1), 8), tri);
}

TEST(Refine, CornerlessPathIsSmoothedAsAWhole) {
  Path circle;
  for (int i = 0; i < 40; ++i) {
    const double a = 2 * std::numbers::pi * i / 40;
    circle.push_back({1000 * std::cos(a), 1000 * std::sin(a)});
  }
  EXPECT_TRUE(corner_indices(circle).empty());
  // With no tolerance nothing is dropped: the 8 * 40 points of three closed cutting passes remain.
  EXPECT_EQ(smooth_between_corners(circle, 0.0).size(), 320U);
  const Path smoothed = smooth_between_corners(circle, 9.375);
  EXPECT_LT(smoothed.size(), 320U);
  EXPECT_GT(smoothed.size(), 8U);
  // The chords between the 40 points already run about 3 inside the circle, and the tolerance
  // allows 9.375 more, so 25 leaves room.
  for (const Point& p : smoothed) EXPECT_NEAR(std::hypot(p.x, p.y), 1000, 25);
}

TEST(SimplifyOpenPath, CollinearPointsLeaveOnlyTheFirst) {
  Path out;
  // The end point is not written, so stretches appended to the same output do not repeat the point
  // they share.
  simplify_open_path(pts({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), 0.5, out);
  EXPECT_EQ(out, pts({{0, 0}}));
  out.clear();
  simplify_open_path(pts({{0, 0}, {5, 5}, {10, 0}}), 1, out);
  EXPECT_EQ(out, pts({{0, 0}, {5, 5}}));
  out.clear();
  simplify_open_path(pts({{0, 0}}), 1, out);
  EXPECT_TRUE(out.empty());
}

TEST(SimplifyPath, KeepsTheFarthestPointAndDropsNoise) {
  // The side midpoints lie on their sides and (5, 10.1) is 0.1 off, all within the tolerance of 1.
  const Path square = pts({{0, 0}, {0, 5}, {0, 10}, {5, 10.1}, {10, 10}, {10, 5}, {10, 0}, {5, 0}});
  EXPECT_EQ(simplify_path(square, 1), pts({{0, 0}, {0, 10}, {10, 10}, {10, 0}}));
}

TEST(MapContourPaths, DetailSetsTheLastTolerance) {
  // A cornerless staircase ring: only the final tolerance decides how many points remain.
  std::vector<EdgePoint> raw;
  for (int i = 0; i < 64; ++i) {
    const double a = 2 * std::numbers::pi * i / 64;
    raw.push_back({static_cast<std::int64_t>(std::lround(200 * std::cos(a))),
                   static_cast<std::int64_t>(std::lround(200 * std::sin(a)))});
  }
  const auto at = [&](std::int64_t detail) { return map_contour_paths(raw, 1, 10.0, detail)->size(); };
  // Details below 128 act as 128, so asking for more detail than that changes nothing.
  EXPECT_EQ(at(0), at(128));
  EXPECT_EQ(at(1), at(128));
  EXPECT_GE(at(128), at(150));
  EXPECT_GT(at(128), at(4000));
  // Centre lines and boundaries: (2, 3) in half cells with pad 1 is (500, 1000) at 1000 um cells.
  const auto single = map_contour_paths({{2, 1}, {1, 2}, {2, 3}, {3, 2}}, 1, 1000, 150);
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, pts({{500, 0}, {0, 500}, {500, 1000}, {1000, 500}}));
  // Two points enclose no area, which gives no value at all and not an empty path.
  EXPECT_FALSE(map_contour_paths({{0, 0}, {1, 1}}, 1, 1000, 150));
}

}  // namespace
}  // namespace tq::contour
