/*
 * Follows the shelf packer through exact coordinates: pieces are sorted, laid left to right in
 * rows, and a new row or sheet starts when the next one no longer fits. The cases use a few pieces
 * whose expected positions can be worked out by hand. Locked placements stay first in the result,
 * and the rows start below them.
 */
#include <gtest/gtest.h>

#include "core/nest/nest.hpp"
#include "tests/core/nest/fixtures.hpp"

namespace tq::nest {
namespace {
using namespace testing;

std::vector<std::string> ids(const NestResult& r) {
  std::vector<std::string> out;
  for (const auto& p : r.placements) out.push_back(p.id);
  return out;
}

TEST(ShelfPack, OrdersByHeightWidthIdAndCopy) {
  NestInput in = roll(10000);
  // Both c and a are 80 high, so width puts c (120) before a (100), and b follows at 50. The 5 by
  // 5 pieces tie on size and fall back to id, then copy number.
  in.instances = {piece("b", 0, 100, 50), piece("a", 0, 100, 80), piece("c", 0, 120, 80),
                  piece("a", 2, 5, 5), piece("A", 0, 5, 5), piece("ab", 0, 5, 5), piece("abc", 0, 5, 5),
                  piece("a", 1, 5, 5)};
  const NestResult r = shelf_pack(in);
  EXPECT_EQ(ids(r), (std::vector<std::string>{"pl-c-0", "pl-a-0", "pl-b-0", "pl-A-0", "pl-a-1", "pl-a-2",
                                              "pl-ab-0", "pl-abc-0"}));
}

TEST(ShelfPack, OrientationsAndFitting) {
  // A tall piece on sheets of usable height 200 goes turned when the width allows it.
  NestInput in = sheets(400, 200);
  in.instances = {piece("t", 0, 100, 300, true, 270)};
  NestResult r = shelf_pack(in);
  ASSERT_EQ(r.placements.size(), 1u);
  EXPECT_EQ(r.placements[0].wUm, 300);
  EXPECT_EQ(r.placements[0].hUm, 100);
  EXPECT_EQ(r.placements[0].rotationDeg, 0) << "270 + 90 wraps to 0";
  // Neither way fits now: upright the piece is 300 high against 200, turned it is 300 wide against
  // 250.
  in.sheetWidthUm = 250;
  r = shelf_pack(in);
  EXPECT_TRUE(r.placements.empty());
  EXPECT_EQ(r.unplacedItems, (std::vector<UnplacedItem>{{"t", 0, "PieceLargerThanSheet"}}));
  EXPECT_EQ(r.errors, std::vector<NestError>{NestError::PieceLargerThanSheet});

  // On a roll any height fits; a zero side never does.
  NestInput tall = roll(100);
  tall.instances = {piece("t", 0, 100, 1'000'000'000), piece("z", 0, 0, 10)};
  r = shelf_pack(tall);
  EXPECT_EQ(r.placements.size(), 1u);
  EXPECT_EQ(r.unplacedItems.size(), 1u);

  // When both orientations fit the row, the lower one is taken even when wider.
  NestInput wide = roll(1000);
  wide.instances = {piece("w", 0, 50, 80, true)};
  r = shelf_pack(wide);
  EXPECT_EQ(r.placements[0].hUm, 50);
  EXPECT_EQ(r.placements[0].rotationDeg, 90);
}

TEST(ShelfPack, GutterAfterEveryPieceNotAtTheRightLimit) {
  NestInput in = roll(120, 10, 10);  // usable width 100 from x 10
  // The second piece starts at 10 + 45 + 10 = 65 and ends at 110, exactly the right limit, so no
  // gutter is needed after it.
  in.instances = {piece("a", 0, 45, 30), piece("a", 1, 45, 30)};
  NestResult r = shelf_pack(in);
  EXPECT_EQ(r.placements[1].xUm, 65);
  EXPECT_EQ(r.placements[1].yUm, 10);
  // Now the second piece would run from 70 to 120, past the limit of 110, and opens a new row.
  in.instances = {piece("a", 0, 50, 30), piece("a", 1, 50, 30)};
  in.gutterYUm = 7;
  r = shelf_pack(in);
  EXPECT_EQ(r.placements[1].xUm, 10);
  EXPECT_EQ(r.placements[1].yUm, 10 + 30 + 7);
}

TEST(ShelfPack, NewRowMovesToTheNextSheet) {
  NestInput in = sheets(100, 100, 5);  // usable 90 × 90
  // The first row ends at 65, and 40 more would reach 105, beyond the bottom limit of 95.
  in.instances = {piece("a", 0, 90, 60), piece("b", 0, 90, 40)};
  const NestResult r = shelf_pack(in);
  EXPECT_EQ(r.placements[1].sheetIndex, 1u);
  EXPECT_EQ(r.placements[1].yUm, 5);
  EXPECT_EQ(r.sheets.size(), 2u);
}

TEST(ShelfPack, StartsBelowLockedPlacements) {
  NestInput in = roll(1000, 10, 5);
  in.gutterYUm = 20;
  // The locked piece ends at 400 + 100 = 500, and the vertical gutter of 20 puts the first row at
  // 520.
  in.locked = {placed("l", 0, 0, 10, 400, 100, 100, true)};
  in.instances = {piece("a", 0, 50, 50)};
  const NestResult r = shelf_pack(in);
  ASSERT_EQ(r.placements.size(), 2u);
  EXPECT_EQ(r.placements[0], in.locked[0]);
  EXPECT_EQ(r.placements[1].yUm, 520);
  EXPECT_FALSE(r.placements[1].locked);
}

}  // namespace
}  // namespace tq::nest
