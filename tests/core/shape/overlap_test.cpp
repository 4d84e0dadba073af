#include "core/shape/overlap.hpp"

#include <gtest/gtest.h>

namespace tq::shape {
namespace {

job::Placement at(std::string id, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                  std::uint32_t sheet = 0, std::uint16_t rot = 0, std::string item = "a") {
  job::Placement p;
  p.id = std::move(id);
  p.itemId = std::move(item);
  p.sheetIndex = sheet;
  p.xUm = x;
  p.yUm = y;
  p.wUm = w;
  p.hUm = h;
  p.rotationDeg = rot;
  return p;
}

struct BoxCase {
  const char* name;
  std::vector<job::Placement> placements;
  std::int64_t resolution;
  std::vector<std::string> expected;
};

TEST(FindOverlaps, BoxesWithoutMasks) {
  const std::vector<BoxCase> cases{
      {"1 um overlap", {at("p1", 0, 0, 1000, 1000), at("p2", 999, 0, 1000, 1000)}, 2000, {"p1", "p2"}},
      {"touching edge", {at("p1", 0, 0, 1000, 1000), at("p2", 1000, 0, 1000, 1000)}, 2000, {}},
      {"other sheet", {at("p1", 0, 0, 1000, 1000), at("p2", 0, 0, 1000, 1000, 1)}, 2000, {}},
      {"resolution 0", {at("p1", 0, 0, 1000, 1000), at("p2", 0, 0, 1000, 1000)}, 0, {}},
      {"resolution negative", {at("p1", 0, 0, 1000, 1000), at("p2", 0, 0, 1000, 1000)}, -5, {}},
      {"listed once, byte order",
       {at("pl-a-2", 0, 0, 5000, 5000), at("pl-a-10", 1000, 0, 5000, 5000), at("pl-a-3", 0, 1000, 5000, 5000),
        at("pl-a-4", 90000, 0, 10, 10)},
       2000,
       {"pl-a-10", "pl-a-2", "pl-a-3"}},
  };
  for (const BoxCase& c : cases) {
    EXPECT_EQ(find_overlaps(c.placements, {}, c.resolution), c.expected) << c.name;
  }
}

TEST(FindOverlaps, EmptyMaskCellsDoNotCollide) {
  // An L of 2 x 2 cells whose bottom-right cell is empty; a square sits in that corner.
  ItemMaskMap masks{{"L", ShapeMask{{1, 1, 1, 0}, 2, 2}}};
  const std::vector<job::Placement> ps{at("l", 0, 0, 4000, 4000, 0, 0, "L"), at("q", 2000, 2000, 2000, 2000, 0, 0, "Q")};
  EXPECT_TRUE(find_overlaps(ps, masks, 2000).empty());
  // Turned by 90 degrees the empty cell moves to the bottom-left, so the square now collides.
  std::vector<job::Placement> turned = ps;
  turned[0].rotationDeg = 90;
  EXPECT_EQ(find_overlaps(turned, masks, 2000), (std::vector<std::string>{"l", "q"}));
  turned[1].xUm = 0;
  EXPECT_TRUE(find_overlaps(turned, masks, 2000).empty());
}

TEST(FindOverlaps, ThinIntersectionGetsOneSampleRow) {
  // The intersection is 1 um high at y = 1999: the sample row is y0 itself.
  ItemMaskMap masks{{"a", ShapeMask{{0, 1}, 1, 2}}};
  const std::vector<job::Placement> ps{at("p1", 0, 0, 2000, 4000), at("p2", 0, 3999, 2000, 2000, 0, 0, "b")};
  EXPECT_EQ(find_overlaps(ps, masks, 2000), (std::vector<std::string>{"p1", "p2"}));
}

TEST(FindOverlaps, FreeAngleUsesTheResampledMask) {
  // A bar turned by 45 degrees is empty in its top-right corner.
  ItemMaskMap masks{{"a", full_mask(3, 1)}};
  const std::vector<job::Placement> ps{at("bar", 0, 0, 6000, 6000, 0, 45), at("dot", 4000, 0, 2000, 2000, 0, 0, "b")};
  EXPECT_TRUE(find_overlaps(ps, masks, 2000).empty());
  std::vector<job::Placement> hit = ps;
  hit[1].xUm = 0;
  EXPECT_EQ(find_overlaps(hit, masks, 2000).size(), 2U);
}

}  // namespace
}  // namespace tq::shape

namespace tq::shape {
namespace {

// Placements off each other's cell grid (a tile repeated at a height that is not whole cells, a
// row moved by the alignment) share area between the sample points one cell apart: the shapes are
// compared cell square against cell square.
TEST(FindOverlaps, ShapesOffEachOthersGridStillCollide) {
  ItemMaskMap masks{{"a", ShapeMask{{1, 0}, 2, 1}}};
  const std::vector<job::Placement> ps{at("p1", 0, 0, 4000, 2000), at("p2", 1000, 0, 4000, 2000)};
  EXPECT_EQ(find_overlaps(ps, masks, 2000), (std::vector<std::string>{"p1", "p2"}));
  std::vector<job::Placement> apart = ps;
  apart[1].xUm = 2000;
  EXPECT_TRUE(find_overlaps(apart, masks, 2000).empty());
}

}  // namespace
}  // namespace tq::shape
