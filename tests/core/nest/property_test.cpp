// Properties every engine result must have, over seeded random jobs: no overlaps, gutters kept
// between engine placements, engine placements inside the margins, locked placements unchanged at
// the head, every copy placed or unplaced exactly once.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/nest/nest.hpp"
#include "tests/core/nest/random_jobs.hpp"

namespace tq::nest {
namespace {
using namespace testing;

// Holds one result against its job. Callers pass the instances separately because a grouped run
// takes them from its groups, not from in.instances.
void check_result(const NestInput& in, std::span<const Instance> instances, const NestResult& r,
                  const std::string& what) {
  SCOPED_TRACE(what);
  const NestGeometry g = resolve_geometry(in);
  ASSERT_GE(r.placements.size(), in.locked.size());
  for (std::size_t i = 0; i < in.locked.size(); ++i) EXPECT_EQ(r.placements[i], in.locked[i]);

  // Multisets keep duplicates, so a copy that is placed twice, or both placed and unplaced, is
  // counted twice and fails the comparison with wanted.
  std::multiset<std::pair<std::string, std::uint32_t>> seen;
  for (const Placement& p : r.placements) seen.insert({p.itemId, p.instanceIndex});
  for (const UnplacedItem& u : r.unplacedItems) seen.insert({u.itemId, u.instanceIndex});
  std::multiset<std::pair<std::string, std::uint32_t>> wanted;
  for (const Instance& i : instances) wanted.insert({i.itemId, i.instanceIndex});
  for (const Placement& p : in.locked) wanted.insert({p.itemId, p.instanceIndex});
  EXPECT_EQ(seen, wanted);
  EXPECT_EQ(r.unplacedItems.empty(),
            std::find(r.errors.begin(), r.errors.end(), NestError::PieceLargerThanSheet) == r.errors.end());

  for (std::size_t i = 0; i < r.placements.size(); ++i) {
    const Placement& a = r.placements[i];
    ASSERT_LT(a.sheetIndex, r.sheets.size());
    const bool engineA = i >= in.locked.size();
    if (engineA) {
      EXPECT_GE(a.xUm, g.left) << a.id;
      EXPECT_LE(a.xUm + a.wUm, g.rightLimit) << a.id;
      EXPECT_GE(a.yUm, g.top) << a.id;
      if (!g.roll) {
        EXPECT_LE(a.yUm + a.hUm, g.bottomLimit) << a.id;
      }
    }
    for (std::size_t j = i + 1; j < r.placements.size(); ++j) {
      const Placement& b = r.placements[j];
      if (a.sheetIndex != b.sheetIndex) continue;
      // The gap is negative when the two spans overlap on that axis. With a from 0 to 100 and b
      // from 110 to 160 it is max(110 - 100, 0 - 160) = 10. A gap of zero or more on one axis is
      // enough to keep two pieces apart.
      const std::int64_t gapX = std::max(b.xUm - (a.xUm + a.wUm), a.xUm - (b.xUm + b.wUm));
      const std::int64_t gapY = std::max(b.yUm - (a.yUm + a.hUm), a.yUm - (b.yUm + b.hUm));
      EXPECT_TRUE(gapX >= 0 || gapY >= 0) << a.id << " overlaps " << b.id;
      // A locked piece may be touched, but two engine placements need the full gutter on at least
      // one axis.
      if (engineA && j >= in.locked.size()) {
        EXPECT_TRUE(gapX >= g.gutterX || gapY >= g.gutterY) << a.id << " too close to " << b.id;
      }
    }
  }
}

TEST(NestProperties, RandomJobsOnEveryPath) {
  for (std::uint64_t seed = 0; seed < 120; ++seed) {
    // Every fourth seed is a roll and every third has locked pieces, so twelve seeds in a row
    // cover each pairing.
    const bool onSheets = seed % 4 != 3;
    NestInput in = random_job(seed, {.maxPieces = 30, .sheets = onSheets, .locked = seed % 3 == 0});
    const std::string tag = "seed " + std::to_string(seed);
    // `nest` hands locked placements on sheets to the search, never to the shelf packer.
    if (!onSheets || in.locked.empty()) check_result(in, in.instances, shelf_pack(in), tag + " shelf");
    if (onSheets) {
      for (FitHeuristic h : {FitHeuristic::BestShortSide, FitHeuristic::BestArea, FitHeuristic::BestLongSide}) {
        check_result(in, in.instances, maxrects_pack(in, sorted_by_key(in.instances, sort_key_width), h),
                     tag + " maxrects");
      }
      check_result(in, in.instances, randomized_try(in, kNestSortKeys, static_cast<std::uint32_t>(seed)),
                   tag + " try");
    }
    in.strategy = static_cast<job::Strategy>(seed % 3);
    // Budget zero keeps the search to its fixed candidates, so the outcome does not hang on the
    // clock.
    in.timeBudgetMs = 0;
    check_result(in, in.instances, nest(in), tag + " nest");

    // The same pieces in groups (the copies split among up to four groups).
    std::vector<NestGroup> groups(1 + seed % 4);
    // Seven shares no factor with 2, 3 or 4, so the pieces are dealt out evenly; with four groups
    // the order is 0, 3, 2, 1.
    for (std::size_t i = 0; i < in.instances.size(); ++i) groups[i * 7 % groups.size()].instances.push_back(in.instances[i]);
    const NestResult grouped = nest_groups(in, groups);
    // Here in still holds its own instances, so packing them besides the groups would give more
    // copies than wanted.
    const auto all = flatten_group_instances(groups);
    check_result(in, all, grouped, tag + " groups");
  }
}

}  // namespace
}  // namespace tq::nest
