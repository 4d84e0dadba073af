/*
 * Verifies a finished nest result against its input and reports a broken rule through check::fail.
 * check_nest_result is the entry: it balances the copies, tests placements against the limits from
 * resolve_geometry, then, if asked, looks for boxes closer than the gutters. That last search runs
 * on for_each_near_pair, which sorts boxes into a grid so that only boxes sharing a bucket are
 * compared. Nothing here changes the input or the result.
 */
#include "core/nest/check.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "core/check/check.hpp"
#include "core/nest/nest.hpp"

namespace tq::nest {
namespace {

std::string describe(const job::Placement& p) {
  return fmt::format("{} on sheet {} at ({}, {}) {} x {} turned {}", p.id, p.sheetIndex, p.xUm, p.yUm, p.wUm, p.hUm,
                     p.rotationDeg);
}

// Locked placements count as asked, so the result has to account for them too. A copy asked once
// but placed twice ends at 1 - 2 = -1, and one the result forgot ends at 1. The map keys are views
// into the strings of the input and the result, so both must outlive the map.
void check_counts(const job::NestInput& input, std::span<const job::Instance> asked, const job::NestResult& r) {
  // Per copy (item, index): asked minus placed minus unplaced, which must end at 0 for every copy.
  std::map<std::pair<std::string_view, std::uint32_t>, std::int64_t> balance;
  for (const job::Instance& in : asked) ++balance[{in.itemId, in.instanceIndex}];
  for (const job::Placement& p : input.locked) ++balance[{p.itemId, p.instanceIndex}];
  for (const job::Placement& p : r.placements) --balance[{p.itemId, p.instanceIndex}];
  for (const job::UnplacedItem& u : r.unplacedItems) --balance[{u.itemId, u.instanceIndex}];
  for (const auto& [copy, left] : balance) {
    if (left != 0) {
      check::fail("every copy placed or unplaced once",
                  fmt::format("item {} copy {}: {} more asked than the result gives ({} placements, {} unplaced, "
                              "{} asked)",
                              copy.first, copy.second, left, r.placements.size(), r.unplacedItems.size(),
                              asked.size() + input.locked.size()));
    }
  }
}

void check_bounds(const job::NestInput& input, const job::NestResult& r) {
  const NestGeometry g = resolve_geometry(input);
  for (const job::Placement& p : r.placements) {
    if (p.sheetIndex >= r.sheets.size()) {
      check::fail("every placement on a sheet of the result", fmt::format("{}; {} sheets", describe(p), r.sheets.size()));
    }
    // Locked pieces keep the position the input gave them, so they need only a listed sheet, not
    // the margins.
    if (p.locked) continue;
    // The far edges are summed in 128 bits, so a position near the 64-bit limit cannot wrap round
    // and pass as inside. A roll has no bottom limit to compare with.
    const bool inside = p.xUm >= g.left && p.yUm >= g.top && p.wUm >= 0 && p.hUm >= 0 &&
                        static_cast<i128>(p.xUm) + p.wUm <= g.rightLimit &&
                        (g.roll || static_cast<i128>(p.yUm) + p.hUm <= g.bottomLimit);
    if (!inside) {
      check::fail("every placement inside the margins",
                  fmt::format("{}; usable x {} to {}, y from {}{}", describe(p), g.left, g.rightLimit, g.top,
                              g.roll ? std::string(" (roll)") : fmt::format(" to {}", g.bottomLimit)));
    }
  }
}

}  // namespace

void for_each_near_pair(std::span<const job::Placement> placements, std::int64_t reachX, std::int64_t reachY,
                        const std::function<void(std::size_t, std::size_t)>& near) {
  // Leaving here also keeps the mean below from dividing by zero.
  if (placements.size() < 2) return;
  // Buckets of a uniform grid as large as the mean reach of a box: a box lands in every bucket it
  // spans, and a pair is looked at in the first bucket both share.
  long double sum = 0;
  for (const job::Placement& p : placements) {
    sum += std::max<long double>(1, std::max(p.wUm + reachX, p.hUm + reachY));
  }
  // At least 1, because bucket_of divides by it. Square boxes of 100 and 300 with a reach of 10
  // give (110 + 310) / 2 = 210.
  const auto side = static_cast<std::int64_t>(std::max<long double>(1, sum / placements.size()));
  // Rounds down for negative values too, where plain division would fold both sides of zero into
  // bucket 0. With side 100, -1 and -100 give bucket -1, and -101 gives -2.
  const auto bucket_of = [&](std::int64_t v) { return v >= 0 ? v / side : -((-v + side - 1) / side); };
  using Key = std::tuple<std::uint32_t, std::int64_t, std::int64_t>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      const auto [s, x, y] = k;
      std::uint64_t h = s * 0x9E3779B97F4A7C15ULL;
      h = (h ^ static_cast<std::uint64_t>(x)) * 0xBF58476D1CE4E5B9ULL;
      h = (h ^ static_cast<std::uint64_t>(y)) * 0x94D049BB133111EBULL;
      return static_cast<std::size_t>(h ^ (h >> 31));
    }
  };
  std::unordered_map<Key, std::vector<std::size_t>, KeyHash> buckets;
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> spans(placements.size());
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const job::Placement& p = placements[i];
    // Only the far edges grow by the reach. That is enough, because of two near boxes the one
    // starting first on an axis then spans the start of the other.
    const i128 x1 = static_cast<i128>(p.xUm) + std::max<std::int64_t>(p.wUm, 0) + reachX;
    const i128 y1 = static_cast<i128>(p.yUm) + std::max<std::int64_t>(p.hUm, 0) + reachY;
    spans[i] = {bucket_of(p.xUm), bucket_of(p.yUm), bucket_of(saturate_i64(x1)), bucket_of(saturate_i64(y1))};
    const auto [bx0, by0, bx1, by1] = spans[i];
    // A box spanning absurdly many buckets (a hand-edited size) is bucketed by its corner only.
    const bool huge = (bx1 - bx0 + 1) * (by1 - by0 + 1) > 4096;
    for (std::int64_t by = by0; by <= (huge ? by0 : by1); ++by) {
      for (std::int64_t bx = bx0; bx <= (huge ? bx0 : bx1); ++bx) buckets[{p.sheetIndex, bx, by}].push_back(i);
    }
    // The span must name only buckets the box was really put in, or the first-shared-bucket test
    // below would look for it where it is not listed.
    if (huge) spans[i] = {bx0, by0, bx0, by0};
  }
  // The comparisons are strict, so boxes exactly the reach apart do not meet: with a box from 0 to
  // 100 and a reach of 10, one starting at 109 is near and one at 110 is not.
  const auto meets = [&](const job::Placement& a, const job::Placement& b) {
    return static_cast<i128>(a.xUm) < static_cast<i128>(b.xUm) + b.wUm + reachX &&
           static_cast<i128>(b.xUm) < static_cast<i128>(a.xUm) + a.wUm + reachX &&
           static_cast<i128>(a.yUm) < static_cast<i128>(b.yUm) + b.hUm + reachY &&
           static_cast<i128>(b.yUm) < static_cast<i128>(a.yUm) + a.hUm + reachY;
  };
  // The map is unordered, so callers must not rely on the order in which pairs are reported.
  for (const auto& [key, members] : buckets) {
    const auto [sheet, bx, by] = key;
    for (std::size_t m = 0; m < members.size(); ++m) {
      for (std::size_t n = m + 1; n < members.size(); ++n) {
        const std::size_t i = members[m];
        const std::size_t j = members[n];
        // Only in the first bucket the two share.
        const auto [ax0, ay0, ax1, ay1] = spans[i];
        const auto [cx0, cy0, cx1, cy1] = spans[j];
        // The larger of the two starts on each axis is that bucket. Spans 0 to 2 and 1 to 3 share
        // 1 and 2, and only 1 passes, so near runs once per pair.
        if (bx != std::max(ax0, cx0) || by != std::max(ay0, cy0)) continue;
        if (meets(placements[i], placements[j])) near(std::min(i, j), std::max(i, j));
      }
    }
  }
}

void check_nest_result(const job::NestInput& input, std::span<const job::Instance> asked,
                       const job::NestResult& result, bool boxesApart) {
  // Such a result carries no placements, so the count check would fail for every copy asked.
  if (std::find(result.errors.begin(), result.errors.end(), job::NestError::InvalidMargin) != result.errors.end()) return;
  check_counts(input, asked, result);
  check_bounds(input, result);
  if (!boxesApart) return;
  const NestGeometry g = resolve_geometry(input);
  const std::span<const job::Placement> ps(result.placements);
  // The gutters are the reach, so being called at all means the pair is too close.
  for_each_near_pair(ps, g.gutterX, g.gutterY, [&](std::size_t i, std::size_t j) {
    if (ps[i].locked && ps[j].locked) return;
    check::fail("no two boxes closer than the gutters",
                fmt::format("{} and {}; gutters {} and {}", describe(ps[i]), describe(ps[j]), g.gutterX, g.gutterY));
  });
}

}  // namespace tq::nest
