/*
 * Checks how nest_groups packs each group as a block and stacks the blocks down a roll or over
 * sheets. A block starts 4000 um below the cursor, and the next cursor is its bottom edge plus
 * gutter Y. When the next block stays on the same sheet, a boundary is recorded halfway through
 * that gutter. A block that does not fit under the cursor moves to a later sheet, and one too tall
 * for a sheet with its 4000 um gets sheets of its own. Locked pieces come first in the result and
 * push blocks down or away.
 */
#include <gtest/gtest.h>

#include "core/nest/nest.hpp"
#include "tests/core/nest/random_jobs.hpp"

namespace tq::nest {
namespace {
using namespace testing;

NestGroup group(std::string label, std::vector<Instance> instances) {
  return NestGroup{std::move(label), std::move(instances)};
}

// Gutter Y differs from the general gutter of 0, so the expected positions show that blocks are
// spaced by gutter Y. The usable width is 1000 - 10 - 10 = 980.
NestInput roll_input() {
  NestInput in = roll(1000, 10, 0);
  in.gutterYUm = 20;
  return in;
}

TEST(NestGroups, FewerThanTwoGroupsIsAPlainNest) {
  NestInput in = random_job(5, {.maxPieces = 15});
  in.strategy = job::Strategy::Balanced;
  std::vector<NestGroup> one{group("a", in.instances)};
  NestInput flat = in;
  // A single group gets no group prefix on its ids and no 4000 um above it, or the results would
  // differ.
  EXPECT_EQ(nest_groups(in, one), nest(flat));
  // Pieces come from the groups alone; those in the request are ignored, so no groups means an
  // empty result.
  in.instances = {piece("ignored", 0, 10, 10)};
  EXPECT_EQ(nest_groups(in, {}), NestResult{});
}

TEST(NestGroups, StacksBlocksOnARoll) {
  const NestInput in = roll_input();
  const std::vector<NestGroup> groups{group("a", {piece("a", 0, 100, 100)}), group("b", {piece("b", 0, 50, 30)})};
  const NestResult r = nest_groups(in, groups);
  ASSERT_EQ(r.placements.size(), 2u);
  EXPECT_EQ(r.placements[0].id, "g0-pl-a-0");
  // The first block starts at 10 + 4000 = 4010 and ends at 4110. The boundary is 4110 + 20 / 2 =
  // 4120, and the next block starts at 4110 + 20 + 4000 = 8130.
  EXPECT_EQ(r.placements[0].yUm, 4010);
  EXPECT_EQ(r.placements[1].id, "g1-pl-b-0");
  EXPECT_EQ(r.placements[1].yUm, 8130);
  EXPECT_EQ(r.groupBoundariesUm, std::vector<std::int64_t>{4120});
  EXPECT_EQ(r.sheets.size(), 1u);
  // A roll is as long as the bottom of its last piece plus the bottom margin.
  EXPECT_EQ(r.sheets[0].heightUm, 8130 + 30 + 10);

  // An empty group still takes its room and its boundary; positions count it.
  const std::vector<NestGroup> withEmpty{group("a", {piece("a", 0, 100, 100)}), group("e", {}),
                                         group("c", {piece("c", 0, 50, 30)})};
  const NestResult e = nest_groups(in, withEmpty);
  EXPECT_EQ(e.placements[1].id, "g2-pl-c-0");
  // The empty block has height 0 but still adds 4000 plus the gutter of 20.
  EXPECT_EQ(e.placements[1].yUm, 8130 + 4020);
  EXPECT_EQ(e.groupBoundariesUm, (std::vector<std::int64_t>{4120, 8140}));
}

TEST(NestGroups, AlignsWithinGroupsOnly) {
  NestInput in = roll_input();
  in.align = job::Align::Center;
  const NestResult r = nest_groups(in, std::vector<NestGroup>{group("a", {piece("a", 0, 100, 100)}),
                                                              group("b", {piece("b", 0, 180, 30)})});
  EXPECT_EQ(r.placements[0].xUm, 10 + 440);  // gap 880 in the usable width of 980
  EXPECT_EQ(r.placements[1].xUm, 10 + 400);
}

TEST(NestGroups, MovesBlocksToNewSheets) {
  NestInput in = sheets(1000, 20000, 10);
  in.gutterYUm = 20;
  // a (3000) leaves the cursor at 7030; b (10000) would pass the bottom limit there and starts
  // sheet 1 without a boundary; c (100) fits below b.
  const std::vector<NestGroup> groups{group("a", {piece("a", 0, 100, 3000)}), group("b", {piece("b", 0, 100, 10000)}),
                                      group("c", {piece("c", 0, 100, 100)})};
  const NestResult r = nest_groups(in, groups);
  EXPECT_EQ(r.placements[0].sheetIndex, 0u);
  EXPECT_EQ(r.placements[1].sheetIndex, 1u);
  // Under the cursor b would end at 7030 + 4000 + 10000 = 21030, past the limit of 19990. A new
  // sheet starts again from the top margin.
  EXPECT_EQ(r.placements[1].yUm, 4010);
  EXPECT_EQ(r.placements[2].sheetIndex, 1u);
  EXPECT_EQ(r.placements[2].yUm, 4010 + 10000 + 20 + 4000);
  // The one boundary lies between b and c: 14010 + 20 / 2.
  EXPECT_EQ(r.groupBoundariesUm, std::vector<std::int64_t>{14020});
}

TEST(NestGroups, TallGroupsGetSheetsOfTheirOwn) {
  NestInput in = sheets(1000, 10000, 10);
  // 6000 + 10 + 10 + 4000 > 10000: sheets of its own (two: 6000 and 6000 do not share a sheet).
  const std::vector<NestGroup> groups{group("t", {piece("t", 0, 900, 6000), piece("t", 1, 900, 6000)}),
                                      group("s", {piece("s", 0, 100, 100)}),
                                      group("u", {piece("u", 0, 900, 6000)})};
  const NestResult r = nest_groups(in, groups);
  ASSERT_EQ(r.placements.size(), 4u);
  EXPECT_EQ(r.placements[0].sheetIndex, 0u);
  // Sheets of its own leave out the 4000 um, so the block starts right at the margin.
  EXPECT_EQ(r.placements[0].yUm, 10);
  EXPECT_EQ(r.placements[1].sheetIndex, 1u);
  EXPECT_EQ(r.placements[2].sheetIndex, 2u) << "after the last own sheet";
  EXPECT_EQ(r.placements[2].yUm, 4010);
  EXPECT_EQ(r.placements[3].sheetIndex, 3u) << "own sheets after a stacked block start anew";
  EXPECT_EQ(r.placements[3].id, "g2-pl-u-0");
  EXPECT_TRUE(r.groupBoundariesUm.empty());
}

TEST(NestGroups, StartsBelowLockedPlacements) {
  NestInput in = roll(1000, 10, 5);
  in.gutterYUm = 20;
  in.locked = {placed("l", 0, 0, 10, 400, 100, 100, true)};
  const NestResult r = nest_groups(in, std::vector<NestGroup>{group("a", {piece("a", 0, 10, 10)}),
                                                              group("b", {piece("b", 0, 10, 10)})});
  EXPECT_EQ(r.placements[0], in.locked[0]);
  // The locked piece ends at 500; gutter Y brings the cursor to 520, even though there is free
  // room above the lock.
  EXPECT_EQ(r.placements[1].yUm, 520 + 4000);
}

// A stacked block moved to a sheet whose locked pieces leave too little room moves on, and a
// block on sheets of its own never lands on locked pieces.
TEST(NestGroups, NeverLandsOnLockedPieces) {
  NestInput in = sheets(1000, 10000, 0);
  in.locked = {placed("l", 0, 1, 0, 0, 500, 8000, true), placed("m", 0, 3, 0, 0, 500, 500, true)};
  // a fills 4000 to 9000 on sheet 0, so b has to move on. t needs 7000 + 4000 = 11000, more than
  // the sheet height, and so gets a sheet of its own.
  const std::vector<NestGroup> groups{group("a", {piece("a", 0, 100, 5000)}), group("b", {piece("b", 0, 100, 5000)}),
                                      group("t", {piece("t", 0, 900, 7000)})};
  const NestResult r = nest_groups(in, groups);
  ASSERT_EQ(r.placements.size(), 5u);
  EXPECT_EQ(r.placements[2].sheetIndex, 0u);
  EXPECT_EQ(r.placements[3].sheetIndex, 2u) << "sheet 1 has only 2000 left below its lock";
  EXPECT_EQ(r.placements[3].yUm, 4000);
  // t would fit below the lock, from 500 to 7500, but one locked piece is enough to rule a sheet
  // out for such a block.
  EXPECT_EQ(r.placements[4].sheetIndex, 4u) << "sheet 3 carries a locked piece";
  EXPECT_EQ(r.sheets.size(), 5u);
}

TEST(NestGroups, UnplacedPiecesGroupByGroup) {
  NestInput in = roll_input();
  const NestResult r = nest_groups(in, std::vector<NestGroup>{group("a", {piece("a", 0, 5000, 10)}),
                                                              group("b", {piece("b", 0, 10, 10), piece("b", 1, 0, 10)})});
  // A piece of width 0 is reported with the same reason as one that is too wide, and the error is
  // listed once for both.
  EXPECT_EQ(r.unplacedItems, (std::vector<UnplacedItem>{{"a", 0, "PieceLargerThanSheet"}, {"b", 1, "PieceLargerThanSheet"}}));
  EXPECT_EQ(r.errors, std::vector<NestError>{NestError::PieceLargerThanSheet});
  EXPECT_EQ(r.placements.size(), 1u);
  // The first block has height 0 at 4010, so the cursor moves to 4030 and the next block starts at
  // 8030.
  EXPECT_EQ(r.placements[0].yUm, 8030) << "a block that placed nothing still takes its spacing";
  EXPECT_EQ(r.groupBoundariesUm, std::vector<std::int64_t>{4020});
}

}  // namespace
}  // namespace tq::nest
