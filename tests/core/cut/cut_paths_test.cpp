/*
 * Covers the geometry of the cut lines, all in whole micrometres with y running down. Traced
 * rings, which are relative to the unturned piece, are turned and moved into the placed box, and
 * pieces without a usable contour get a rectangle inset by their bleed. The sheet-level test
 * combines both choices and checks the order, and the last test covers the number format for SVG
 * points.
 */
#include "core/cut/cut_paths.hpp"

#include <gtest/gtest.h>

namespace tq::output {
namespace {

job::Placement box(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint16_t rot = 0) {
  job::Placement p;
  p.itemId = "i";
  p.xUm = x;
  p.yUm = y;
  p.wUm = w;
  p.hUm = h;
  p.rotationDeg = rot;
  return p;
}

using Points = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(PlaceCutPaths, TurnsClockwiseAboutTheBoxCentre) {
  const std::vector<contour::Path> rings{{{0, 0}, {20000, 0}, {20000, 10000}, {0, 10000}}, {}};
  // The box centre is (6000, 11000). Ring point (0, 0) lies at (-10000, -5000) from the piece
  // centre, turns to (5000, -10000), and so lands on (11000, 1000). The empty ring is kept, so
  // results still match the rings by index.
  const auto turned = place_cut_paths(rings, 20000, 10000, box(1000, 1000, 10000, 20000, 90));
  ASSERT_EQ(turned.size(), 2u);
  EXPECT_EQ(turned[0].points, (Points{{11000, 1000}, {11000, 21000}, {1000, 21000}, {1000, 1000}}));
  EXPECT_TRUE(turned[1].points.empty());

  const auto straight = place_cut_paths(rings, 20000, 10000, box(500, 700, 20000, 10000, 0));
  EXPECT_EQ(straight[0].points, (Points{{500, 700}, {20500, 700}, {20500, 10700}, {500, 10700}}));

  // Rounding comes last: rounding (0.5, 0.4) to (1, 0) first would end at (1, 2).
  const auto half = place_cut_paths({contour::Path{{0.5, 0.4}}}, 2, 2, box(0, 0, 2, 2, 180));
  EXPECT_EQ(half[0].points, (Points{{2, 2}}));  // (1.5, 1.6) rounds to (2, 2)
}

TEST(SheetCutPaths, ContoursWhereTracedElseRectanglesInPlacementOrder) {
  ExportOptions o;
  job::Placement a = box(0, 0, 20000, 10000);
  a.itemId = "a";
  job::Placement b = box(30000, 0, 10000, 10000);
  b.itemId = "b";  // its contour has no paths
  job::Placement c = box(50000, 0, 10000, 10000);
  c.itemId = "c";  // no contour at all
  c.sheetIndex = 0;
  // Same item and contour, but on another sheet, so it must not add paths to sheet 0.
  job::Placement other = a;
  other.sheetIndex = 1;
  o.placements = {a, b, other, c};
  o.itemBleedUm = {{"c", 1000}};
  contour::ContourMap contours;
  contours["a"] = contour::PieceContour{"a", {{{0, 0}, {20000, 0}, {0, 10000}}, {{1, 1}, {2, 2}}}, 20000, 10000};
  contours["b"] = contour::PieceContour{"b", {}, 10000, 10000};
  const job::Sheet sheet{0, 100000, 100000, 0};

  o.cutContour = true;
  const auto paths = sheet_cut_paths(o, sheet, contours);
  // Two rings for a and one rectangle each for b and c.
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0].points, (Points{{0, 0}, {20000, 0}, {0, 10000}}));
  EXPECT_EQ(paths[1].points, (Points{{1, 1}, {2, 2}}));
  EXPECT_EQ(paths[2].points, (Points{{30000, 0}, {40000, 0}, {40000, 10000}, {30000, 10000}}));
  EXPECT_EQ(paths[3].points, (Points{{51000, 1000}, {59000, 1000}, {59000, 9000}, {51000, 9000}}));

  o.cutContour = false;  // rectangles for every piece, whatever the map holds
  const auto rects = sheet_cut_paths(o, sheet, contours);
  // Now one path per piece on the sheet; the second ring of a is gone.
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].points, (Points{{0, 0}, {20000, 0}, {20000, 10000}, {0, 10000}}));
}

TEST(PlacementRectPath, InsetByBleedLimitedToOneMicrometre) {
  // The inset is limited by the shorter side: (3 - 1) / 2 = 1 applies to both axes and leaves a
  // height of 1.
  EXPECT_EQ(placement_rect_path(box(0, 0, 10, 3), 5).points, (Points{{1, 1}, {9, 1}, {9, 2}, {1, 2}}));
  EXPECT_EQ(placement_rect_path(box(100, 200, 50000, 30000), 2000).points,
            (Points{{2100, 2200}, {48100, 2200}, {48100, 28200}, {2100, 28200}}));
  // A negative bleed grows the rectangle outwards by 2000 on each side.
  EXPECT_EQ(placement_rect_path(box(10000, 10000, 5000, 5000), -2000).points,
            (Points{{8000, 8000}, {17000, 8000}, {17000, 17000}, {8000, 17000}}));
  // Here (1 - 1) / 2 = 0, so the box stays as it is.
  EXPECT_EQ(placement_rect_path(box(0, 0, 1, 1), 5).points, (Points{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
}

TEST(FormatSvgPoints, WholeMillimetresPlainElseThreeDecimals) {
  // Each coordinate picks its form by itself, and -1 keeps its sign although its whole part is
  // zero.
  const CutPath path{{{12000, -3000}, {12500, 1}, {-1500, 0}, {-1, 999}}};
  EXPECT_EQ(format_svg_points(path),
            (std::vector<std::string>{"12,-3", "12.500,0.001", "-1.500,0", "-0.001,0.999"}));
}

}  // namespace
}  // namespace tq::output
