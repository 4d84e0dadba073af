#include "core/contour/trace.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

namespace tq::contour {

void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

image::RgbaImage square(std::uint32_t n, std::uint8_t alpha = 255) {
  image::RgbaImage img(n, n);
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = alpha;
  return img;
}

Path pts(std::initializer_list<std::pair<double, double>> l) {
  Path p;
  for (auto [x, y] : l) p.push_back({x, y});
  return p;
}

double shoelace(const Path& p) {
  double s = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    const Point a = p[k];
    const Point b = p[(k + 1) % p.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s;
}

TEST(TraceContour, DegenerateInputGivesNoPaths) {
  EXPECT_TRUE(trace_contour(square(4), 0, 1000, 0, 150, true).empty());
  EXPECT_TRUE(trace_contour(square(4), 1000, -1, 0, 150, true).empty());
  EXPECT_TRUE(trace_contour(image::RgbaImage{}, 1000, 1000, 0, 150, true).empty());
  EXPECT_TRUE(trace_contour(square(4, 127), 1000, 1000, 0, 150, true).empty());
  EXPECT_EQ(trace_contour(square(4, 128), 1000, 1000, 0, 150, true).size(), 1U);
}

// A cell that spans many pixels is filled by any one of them with alpha 128 or more, wherever in
// the span it lies (63 pixels: whole groups of four and a tail of three).
TEST(TraceContour, WideCellsSeeEveryPixelOfTheirSpan) {
  for (std::uint32_t x : {0u, 1u, 3u, 4u, 7u, 33u, 58u, 59u, 60u, 62u}) {
    SCOPED_TRACE(x);
    for (std::uint8_t alpha : {127, 128, 255}) {
      image::RgbaImage img(63, 4);
      img.pixels[(2 * 63 + x) * 4 + 3] = alpha;
      img.pixels[(2 * 63 + (x + 1) % 63) * 4 + 3] = 127;  // a neighbour just below the threshold
      // One cell across the 63 columns.
      EXPECT_EQ(trace_contour(img, 1000, 63000, 0, 150, true).size(), alpha >= 128 ? 1U : 0U);
    }
  }
}

TEST(TraceContour, SinglePixelIsADiamond) {
  const Path diamond = pts({{5000, 0}, {0, 5000}, {5000, 10000}, {10000, 5000}});
  EXPECT_EQ(trace_contour(square(1), 10000, 10000, 0, 150, true), std::vector<Path>{diamond});
  // The box maps to one cell of 10000 um, so the path reaches past the bottom of a shorter box.
  EXPECT_EQ(trace_contour(square(1), 10000, 5000, 0, 150, true), std::vector<Path>{diamond});
}

TEST(TraceContour, OpaqueSquareAtOffsets) {
  const auto at = [](std::int64_t offset) { return trace_contour(square(10), 10000, 10000, offset, 150, true); };
  // The simplification within 0.9 cell folds each corner bevel into the next side: four points,
  // each on the outline of the cells, half a cell from the corners.
  EXPECT_EQ(at(0), std::vector<Path>{pts({{500, 0}, {0, 9500}, {9500, 10000}, {10000, 500}})});
  EXPECT_EQ(at(1000), std::vector<Path>{pts({{1500, 1000}, {1000, 8500}, {8500, 9000}, {9000, 1500}})});
  EXPECT_TRUE(at(6000).empty());
  const std::vector<Path> grown = at(-2000);
  ASSERT_EQ(grown.size(), 1U);
  ASSERT_EQ(grown[0].size(), 8U);
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const Point& p : grown[0]) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
    // Every point lies on a side 2000 um out; none sits on a box corner grown square.
    const bool onSide = p.x == -2000 || p.x == 12000 || p.y == -2000 || p.y == 12000;
    EXPECT_TRUE(onSide) << p.x << "," << p.y;
    EXPECT_FALSE((p.x == -2000 || p.x == 12000) && (p.y == -2000 || p.y == 12000)) << p.x << "," << p.y;
  }
  EXPECT_EQ(minX, -2000);
  EXPECT_EQ(maxX, 12000);
  EXPECT_EQ(minY, -2000);
  EXPECT_EQ(maxY, 12000);
  EXPECT_LT(shoelace(grown[0]), 0);
}

TEST(TraceContour, AnOutlineAcrossBandsOfRowsIsWhole) {
  // The rows are sampled and marched in bands of 32: a square whose sides cross band edges, or
  // whose top or bottom lies on one, keeps the four points of one whole outline.
  for (const std::uint32_t n : {31u, 32u, 33u, 62u, 63u, 64u, 100u}) {
    const double side = 1000.0 * n;
    EXPECT_EQ(trace_contour(square(n), 1000 * n, 1000 * n, 0, 150, true),
              std::vector<Path>{pts({{500, 0}, {0, side - 500}, {side - 500, side}, {side, 500}})})
        << n;
  }
}

TEST(TraceContour, OpaqueRasterOutlineLiesOnThePieceCells) {
  // 7 x 5 pixels over 7000 x 5000 um: one path, every point on the outline of the cells.
  image::RgbaImage img(7, 5);
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  const std::vector<Path> paths = trace_contour(img, 7000, 5000, 0, 150, false);
  ASSERT_EQ(paths.size(), 1U);
  for (const Point& p : paths[0]) {
    EXPECT_TRUE(p.x == 0 || p.y == 0 || p.x == 7000 || p.y == 5000) << p.x << "," << p.y;
  }
}

TEST(TraceContour, CornerTouchingPixelsAreSeparateOutlines) {
  image::RgbaImage img(2, 2);
  img.at(0, 0)[3] = 255;
  img.at(1, 1)[3] = 255;
  EXPECT_EQ(trace_contour(img, 2000, 2000, 0, 150, true).size(), 2U);
}

TEST(TraceContour, HolesAreKeptOrLeftOut) {
  image::RgbaImage img = square(12);
  for (std::uint32_t y = 4; y < 8; ++y) {
    for (std::uint32_t x = 4; x < 8; ++x) img.at(x, y)[3] = 0;
  }
  const std::vector<Path> both = trace_contour(img, 12000, 12000, 0, 150, true);
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(both[0], pts({{500, 0}, {0, 11500}, {11500, 12000}, {12000, 500}}));
  EXPECT_LT(shoelace(both[0]), 0);
  EXPECT_LT(shoelace(both[1]), 0);
  for (const Point& p : both[1]) {
    EXPECT_GE(p.x, 4000);
    EXPECT_LE(p.x, 8000);
  }
  const std::vector<Path> outer = trace_contour(img, 12000, 12000, 0, 150, false);
  EXPECT_EQ(outer, std::vector<Path>{both[0]});
}

TEST(TraceContour, ChamferCostsThreeStraightFourDiagonal) {
  std::vector<std::uint8_t> grid(5 * 5, 0);
  grid[2 * 5 + 2] = 1;
  const std::vector<std::uint32_t> d = chamfer_distance(grid, 5, 5);
  EXPECT_EQ(d[2 * 5 + 2], 0U);
  EXPECT_EQ(d[2 * 5 + 3], 3U);
  EXPECT_EQ(d[1 * 5 + 1], 4U);
  EXPECT_EQ(d[0 * 5 + 0], 8U);
  EXPECT_EQ(d[0 * 5 + 1], 7U);
  EXPECT_EQ(chamfer_distance(std::vector<std::uint8_t>(4, 0), 2, 2), std::vector<std::uint32_t>(4, 2147483647U));
  EXPECT_EQ(invert_cells({0, 1, 1}), (std::vector<std::uint8_t>{1, 0, 0}));
}

TEST(TraceContour, RingFlagsUseTheEvenOddRule) {
  const std::vector<Path> paths{pts({{0, 0}, {0, 10}, {10, 10}, {10, 0}}), pts({{2, 2}, {2, 8}, {8, 8}, {8, 2}}),
                                pts({{4, 4}, {4, 6}, {6, 6}, {6, 4}}), pts({{20, 20}}), pts({{30, 0}, {30, 1}, {31, 0}})};
  EXPECT_EQ(outer_ring_flags(paths), (std::vector<bool>{true, false, false, true, true}));
}

TEST(TraceContour, SameOutlinesOnOneThreadAsOnThePool) {
  // Sampling and marching run in bands of rows on the pool; the paths must not depend on it.
  // Blobs with holes, islands and corner contacts over many bands, at three offsets.
  image::RgbaImage img(301, 203);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const int cx = static_cast<int>(x % 60) - 30, cy = static_cast<int>(y % 50) - 25;
      const int d = cx * cx + cy * cy;
      const bool ring = d < 22 * 22 && d > 9 * 9;
      const bool island = d < 4 * 4;
      const bool checker = x > 250 && ((x / 3 + y / 3) % 2 == 0);
      img.at(x, y)[3] = ring || island || checker ? 200 : 0;
    }
  }
  for (const std::int64_t offset : {0, 400, -2500}) {
    const auto pooled = trace_contour(img, 60200, 40600, offset, 150, true);
    std::vector<Path> alone;
    tbb::task_arena(1).execute([&] { alone = trace_contour(img, 60200, 40600, offset, 150, true); });
    ASSERT_FALSE(pooled.empty());
    EXPECT_TRUE(pooled == alone) << "offset " << offset;
  }
}

}  // namespace
}  // namespace tq::contour
