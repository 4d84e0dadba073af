#include "core/contour/placement_contour.hpp"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

namespace tq::contour {
namespace {

image::SharedRgba opaque(std::uint32_t w, std::uint32_t h) {
  auto img = std::make_shared<image::RgbaImage>(w, h);
  for (std::size_t i = 3; i < img->pixels.size(); i += 4) img->pixels[i] = 255;
  return img;
}

job::Placement placed(std::string item, std::int64_t w, std::int64_t h, std::uint16_t rot) {
  job::Placement p;
  p.id = "pl-" + item + "-0";
  p.itemId = std::move(item);
  p.wUm = w;
  p.hUm = h;
  p.rotationDeg = rot;
  return p;
}

TEST(UnrotatedBox, QuarterTurnsAndFreeAngles) {
  EXPECT_EQ(unrotated_box(placed("a", 30000, 10000, 0), 3, 1), (BoxUm{30000, 10000}));
  EXPECT_EQ(unrotated_box(placed("a", 30000, 10000, 180), 3, 1), (BoxUm{30000, 10000}));
  EXPECT_EQ(unrotated_box(placed("a", 10000, 30000, 90), 3, 1), (BoxUm{30000, 10000}));
  EXPECT_EQ(unrotated_box(placed("a", 10000, 30000, 270), 3, 1), (BoxUm{30000, 10000}));
  EXPECT_EQ(unrotated_box(placed("a", 10000, 10000, 45), 100, 100), (BoxUm{7071, 7071}));
  // A raster without rows does not divide by zero.
  const BoxUm flat = unrotated_box(placed("a", 10000, 10000, 45), 100, 0);
  EXPECT_GT(flat.w, 0);
}

TEST(UnrotatedBox, PieceStretchedOutOfItsRasterProportionsKeepsItsOwnSize) {
  // A square raster shown at 20000 x 10000 um and turned by 30 degrees: the placed box is the
  // turned 20000 x 10000 box, which the raster's aspect alone would read as a 13660 um square.
  const double c = std::cos(30 * 0.017453292519943295);
  const double s = std::sin(30 * 0.017453292519943295);
  const auto W = std::llround(20000 * c + 10000 * s);
  const auto H = std::llround(20000 * s + 10000 * c);
  const BoxUm box = unrotated_box(placed("a", W, H, 30), 64, 64);
  EXPECT_NEAR(box.w, 20000, 2);
  EXPECT_NEAR(box.h, 10000, 2);
  // Proportional pieces keep the raster's reading exactly.
  const auto Wsq = std::llround(10000 * c + 10000 * s);
  EXPECT_EQ(unrotated_box(placed("a", Wsq, Wsq, 30), 64, 64), (BoxUm{10000, 10000}));
}

TEST(UnrotatedBox, KnownItemSizeAtFreeAngles) {
  // A square raster shown at 20000 x 10000 um, placed at free angles with its turned box.
  for (const std::uint16_t a : {40, 45, 50, 135, 315}) {
    const double c = std::abs(std::cos(a * 0.017453292519943295));
    const double s = std::abs(std::sin(a * 0.017453292519943295));
    const job::Placement p = placed("a", std::llround(20000 * c + 10000 * s), std::llround(20000 * s + 10000 * c), a);
    const BoxUm unknown = unrotated_box(p, 64, 64);
    EXPECT_EQ(unrotated_box(p, 64, 64, job::BoxSize{20000, 10000}), (BoxUm{20000, 10000})) << a;
    // A size that does not turn into the placed box (resized after nesting) is not taken.
    EXPECT_EQ(unrotated_box(p, 64, 64, job::BoxSize{20000, 12000}), unknown) << a;
    EXPECT_EQ(unrotated_box(p, 64, 64, job::BoxSize{0, 10000}), unknown) << a;
  }
  // Without the size, 45 degrees reads the square raster's aspect: the fault the size mends.
  const BoxUm square = unrotated_box(placed("a", 21213, 21213, 45), 64, 64);
  EXPECT_EQ(square.w, square.h);
  // Quarter turns keep reading the placed box.
  EXPECT_EQ(unrotated_box(placed("a", 10000, 30000, 90), 3, 1, job::BoxSize{1, 1}), (BoxUm{30000, 10000}));
}

TEST(TracePlacementContour, TracesAtTheUnrotatedSizeWithTheBleed) {
  const ItemRasterMap rasters{{"a", opaque(20, 10)}, {"flat", std::make_shared<image::RgbaImage>(4, 0)}};
  const auto c = trace_placement_contour(placed("a", 10000, 20000, 90), rasters, {{"a", 1000}}, true);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->itemId, "a");
  EXPECT_EQ(c->wUm, 20000);
  EXPECT_EQ(c->hUm, 10000);
  ASSERT_EQ(c->paths.size(), 1U);
  for (const Point& p : c->paths[0]) {  // the bleed moved the line one 1000 um cell in
    EXPECT_TRUE(p.x == 1000 || p.x == 19000 || p.y == 1000 || p.y == 9000) << p.x << "," << p.y;
  }
  EXPECT_FALSE(trace_placement_contour(placed("none", 10, 10, 0), rasters, {}, true));
  const auto flat = trace_placement_contour(placed("flat", 10000, 10000, 45), rasters, {}, true);
  ASSERT_TRUE(flat);
  EXPECT_TRUE(flat->paths.empty());
}

TEST(CollectPlacementContours, GathersByItemAndSkipsItemsWithoutRaster) {
  const ItemRasterMap rasters{{"a", opaque(8, 8)}, {"b", opaque(4, 8)}};
  const job::Placement pa = placed("a", 8000, 8000, 0);
  const job::Placement pb = placed("b", 8000, 4000, 90);
  const job::Placement pn = placed("n", 8000, 4000, 0);
  const std::vector<const job::Placement*> list{&pa, &pn, &pb};
  const ContourMap map = collect_placement_contours(list, rasters, {}, false);
  ASSERT_EQ(map.size(), 2U);
  // The known sizes reach the tracing of pieces at free angles.
  const job::Placement turned = placed("a", 21213, 21213, 45);
  const std::vector<const job::Placement*> one{&turned};
  const ContourMap sized = collect_placement_contours(one, rasters, {}, false, {{"a", {20000, 10000}}});
  EXPECT_EQ(sized.at("a").wUm, 20000);
  EXPECT_EQ(sized.at("a").hUm, 10000);
  EXPECT_EQ(map.at("a").wUm, 8000);
  EXPECT_EQ(map.at("b").wUm, 4000);
  EXPECT_EQ(map.at("b").hUm, 8000);
  EXPECT_EQ(map.at("b").paths.size(), 1U);
}

}  // namespace
}  // namespace tq::contour
