/*
 * Finds a layout by running the raster nester over variants of one input and folding the results
 * into a single best. Tiles come first, a share of the copies nested once and repeated, then the
 * fixed candidates, then shuffled orders seeded by the try number. The last two phases run in
 * batches as wide as the thread pool: pieces are prepared before a batch, and its results are
 * folded after it in index order. The budget is read only between batches, so it cuts off neither
 * the tiles nor a running batch.
 */
#include "core/shape/shape_nest.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/check/check.hpp"
#include "core/nest/nest.hpp"
#include "core/shape/raster_nest.hpp"
#include "core/shape/shape_check.hpp"

namespace tq::shape {
namespace {

using Clock = std::chrono::steady_clock;

// Folds results in the order given: the first becomes the best, later ones replace it only when
// strictly better.
struct Best {
  std::optional<job::NestResult> result;
  void fold(job::NestResult r) {
    if (!result || nest::is_better_result(r, *result)) result = std::move(r);
  }
};

// At least 1, because the batch loops advance by this number and would not move on with 0.
std::size_t pool_size() { return static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())); }

// Each run writes only its own slot, so no lock is needed and the order of the results does not
// depend on which thread ends first.
template <class Run>
std::vector<job::NestResult> run_batch(std::size_t count, Run run) {
  std::vector<job::NestResult> out(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { out[i] = run(i); });
  return out;
}

// A height of 1000000 with a cell of 2000 gives 500 rows; a part row is dropped. The cell must not
// be 0.
std::uint64_t grid_rows(const nest::NestGeometry& geo, std::int64_t cell) {
  if (geo.roll) return kRollGridRows;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(1, geo.usableHeight / cell));
}

// The tile layout of one step and divisor repeated q times down the sheets or the roll.
std::optional<job::NestResult> tile_result(const job::NestInput& input, const ItemMaskMap& masks,
                                           std::int64_t cell, std::uint16_t step, std::uint64_t q,
                                           const nest::NestGeometry& geo, job::Cancel cancel) {
  const std::optional<InstanceGroups> groups = group_instances_by_item(input.instances);
  if (!groups) return std::nullopt;
  for (const auto& g : *groups) {
    // Every item must split evenly over the q tiles, or some copies would be left without a place.
    if (g.size() % q != 0) return std::nullopt;
  }
  job::NestInput tile = input;
  tile.instances = tile_instances(*groups, q);
  // The height of one column of all the tile's pieces, each counted by its longer side: two boxes
  // of 100 by 200 with margins of 5 and a gutter of 10 give 10 + 210 + 210 = 430.
  std::int64_t v = geo.top + geo.bottom;
  for (const job::Instance& in : tile.instances) {
    v = nest::sat_add(v, nest::sat_add(std::max(in.wUm, in.hUm), geo.gutterY));
  }
  if (!geo.roll && static_cast<nest::i128>(v) > 4 * static_cast<nest::i128>(*input.sheetHeightUm)) return std::nullopt;
  tile.sheetHeightUm = v;
  tile.locked.clear();
  tile.align = job::Align::Left;
  tile.trimSegments = false;

  std::optional<job::NestResult> layout;
  std::int64_t layoutHeight = 0;
  // The tile's pieces are made once for its three runs.
  const std::shared_ptr<const PreparedPieces> pieces = prepare_pieces(tile, masks, cell, step, cancel);
  for (const OrderKind kind : {OrderKind::AreaByItem, OrderKind::Area, OrderKind::Height}) {
    job::NestResult r = raster_nest(tile, *pieces, kind, 0, cancel);
    // A tile is repeated as one block, so a run counts only if it placed every piece, and all on
    // the first sheet.
    if (!r.unplacedItems.empty()) continue;
    if (std::any_of(r.placements.begin(), r.placements.end(), [](const job::Placement& p) { return p.sheetIndex != 0; }))
      continue;
    std::int64_t lowest = geo.top;
    for (const job::Placement& p : r.placements) lowest = std::max(lowest, p.yUm + p.hUm);
    const std::int64_t height = r.placements.empty() ? 0 : lowest - geo.top;
    if (!layout || height < layoutHeight) {
      layout = std::move(r);
      layoutHeight = height;
    }
  }
  if (!layout) return std::nullopt;
  // One tile must fit an empty sheet: the loop below moves a tile to a new sheet without testing
  // again that it fits there.
  if (!geo.roll && geo.top + geo.bottom + layoutHeight > *input.sheetHeightUm) return std::nullopt;

  std::unordered_map<std::string_view, const std::vector<job::Instance>*> groupOf;
  for (const auto& g : *groups) groupOf.emplace(g.front().itemId, &g);
  std::vector<job::Placement> placements;
  placements.reserve(input.instances.size());
  std::int64_t y = geo.top;
  std::uint32_t sheet = 0;
  for (std::uint64_t k = 0; k < q; ++k) {
    // With a sheet of 1000, margins of 10, a tile height of 300 and a gutter of 20, tiles start at
    // 10, 330 and 650; the fourth would start at 970 and opens the next sheet at 10 instead.
    if (!geo.roll && geo.bottom + layoutHeight + y > *input.sheetHeightUm) {
      ++sheet;
      y = geo.top;
    }
    for (const job::Placement& p : layout->placements) {
      const std::vector<job::Instance>& g = *groupOf.at(p.itemId);
      // Tile k takes the k-th share of the group, counted from 0: with 6 copies and q = 3 a share
      // is 2, so copy 1 of tile 2 is g[2 * 2 + 1], the last one.
      const job::Instance& in = g[(g.size() / q) * k + p.instanceIndex];
      job::Placement out;
      out.id = nest::placement_id(in.itemId, in.instanceIndex);
      out.itemId = in.itemId;
      out.instanceIndex = in.instanceIndex;
      out.sheetIndex = sheet;
      out.xUm = p.xUm;
      // The tile's own y already holds the top margin, so only the shift beyond it is added.
      out.yUm = p.yUm + (y - geo.top);
      out.wUm = p.wUm;
      out.hUm = p.hUm;
      out.rotationDeg = p.rotationDeg;
      out.locked = false;
      placements.push_back(std::move(out));
    }
    y += layoutHeight + geo.gutterY;
  }
  return nest::build_nest_result(input, std::move(placements), {}, {});
}

}  // namespace

std::optional<InstanceGroups> group_instances_by_item(const std::vector<job::Instance>& instances) {
  if (instances.empty()) return std::nullopt;
  InstanceGroups groups;
  // The keys view the ids in `instances`, not those of the copies in `groups`, which can move as
  // the vectors grow.
  std::unordered_map<std::string_view, std::size_t> index;
  for (const job::Instance& in : instances) {
    auto [it, fresh] = index.try_emplace(in.itemId, groups.size());
    if (fresh) {
      groups.emplace_back();
    } else {
      const job::Instance& first = groups[it->second].front();
      if (first.wUm != in.wUm || first.hUm != in.hUm || first.allowRotate != in.allowRotate ||
          first.rotationDeg != in.rotationDeg) {
        return std::nullopt;
      }
    }
    groups[it->second].push_back(in);
  }
  return groups;
}

std::vector<std::uint16_t> shape_angle_steps(std::uint16_t freeAngleStepDeg, bool freeAngles) {
  if (freeAngleStepDeg != 0) return {freeAngleStepDeg};
  if (freeAngles) return {0, 15};
  return {0};
}

// With g = 12 and n = 24 the result is 12, 6 and 4, for tiles of 2, 4 and 6 pieces. A g of 0 or 1
// gives none.
std::vector<std::uint64_t> tile_divisors(std::uint64_t g, std::uint64_t n) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t q = g; q >= 2 && out.size() < 3; --q) {
    if (g % q == 0 && n / q >= 2 && n / q <= 12) out.push_back(q);
  }
  return out;
}

std::vector<job::Instance> tile_instances(const InstanceGroups& groups, std::uint64_t q) {
  std::vector<job::Instance> out;
  for (const auto& g : groups) {
    const std::uint64_t n = g.size() / q;
    for (std::uint64_t i = 0; i < n; ++i) {
      job::Instance in;
      in.itemId = g.front().itemId;
      // The index is the place within the share, from which tile_result finds the real copy again.
      in.instanceIndex = static_cast<std::uint32_t>(i);
      in.wUm = g.front().wUm;
      in.hUm = g.front().hUm;
      in.rotationDeg = g.front().rotationDeg;
      in.allowRotate = g.front().allowRotate;
      out.push_back(std::move(in));
    }
  }
  return out;
}

std::vector<ShapeCandidate> shape_candidates(const std::vector<std::uint16_t>& steps, bool largeJob) {
  std::vector<ShapeCandidate> out;
  for (std::uint16_t s : steps) {
    if (largeJob) {
      out.push_back({s, OrderKind::Area, 0});
      continue;
    }
    for (std::uint64_t kind = 0; kind <= 4; ++kind) out.push_back({s, static_cast<OrderKind>(kind), 0});
  }
  return out;
}

namespace {

job::NestResult search_shapes(const job::NestInput& input, const ItemMaskMap& masks, std::int64_t cellUm,
                              std::chrono::milliseconds budget, bool freeAngles, job::Cancel cancel) {
  if (auto invalid = nest::validate_nest_input(input)) return std::move(*invalid);
  const Clock::time_point start = Clock::now();
  const auto elapsed = [&] {
    const Clock::time_point now = Clock::now();
    return now > start ? now - start : Clock::duration::zero();
  };
  const std::int64_t cell = std::max<std::int64_t>(cellUm, 1);
  const std::vector<std::uint16_t> steps = shape_angle_steps(input.freeAngleStepDeg, freeAngles);
  const nest::NestGeometry geo = nest::resolve_geometry(input);
  const std::uint64_t n = input.instances.size();

  std::vector<std::uint64_t> divisors;
  if (input.locked.empty()) {
    if (const auto groups = group_instances_by_item(input.instances)) {
      // gcd(0, x) is x, so 0 is the neutral start; groups of 6 and 9 give 3, the largest number of
      // equal tiles.
      std::uint64_t g = 0;
      for (const auto& grp : *groups) g = std::gcd(g, static_cast<std::uint64_t>(grp.size()));
      divisors = tile_divisors(g, n);
    }
  }
  const std::uint64_t rows = grid_rows(geo, cell);
  // 200 copies on 400 rows make 80000, so each step then gets one fixed run instead of five.
  const bool large = !freeAngles && static_cast<nest::i128>(n) * static_cast<nest::i128>(rows) > 60000;

  Best best;
  if (input.locked.empty() && n > 0) {
    for (std::uint16_t s : steps) {
      for (std::uint64_t q : divisors) {
        if (q < 2 || cancel.requested()) continue;
        if (auto r = tile_result(input, masks, cell, s, q, geo, cancel)) best.fold(std::move(*r));
      }
    }
  }

  // The pieces of every angle step are made once, in parallel, and read by all runs of that step.
  std::map<std::uint16_t, std::shared_ptr<const PreparedPieces>> prepared;
  // Call this before a batch, never inside one: it may insert into the map, which the parallel
  // runs look up without a lock.
  const auto pieces_for = [&](std::uint16_t step) -> const PreparedPieces& {
    auto& p = prepared[step];
    if (!p) p = prepare_pieces(input, masks, cell, step, cancel);
    return *p;
  };

  const std::size_t b = pool_size();
  const std::vector<ShapeCandidate> cands = shape_candidates(steps, large);
  for (std::size_t i = 0; i < cands.size() && !cancel.requested(); i += b) {
    const std::size_t end = std::min(i + b, cands.size());
    for (std::size_t k = i; k < end; ++k) pieces_for(cands[k].angleStepDeg);
    for (job::NestResult& r : run_batch(end - i, [&](std::size_t k) {
           const ShapeCandidate& c = cands[i + k];
           return raster_nest(input, *prepared.at(c.angleStepDeg), c.orderKind, c.seed, cancel);
         })) {
      best.fold(std::move(r));
    }
    // Tested after the batch, so the first batch runs even with a budget of 0.
    if (elapsed() >= budget) break;
  }

  for (std::uint64_t t = 0; t < nest::kMaxTries && elapsed() < budget && !cancel.requested();) {
    const std::uint64_t end = std::min<std::uint64_t>(t + b, nest::kMaxTries);
    // The try number also picks the step: with steps 0 and 15, even tries use 0 and odd ones 15.
    for (std::uint64_t u = t; u < end; ++u) pieces_for(steps[u % steps.size()]);
    for (job::NestResult& r : run_batch(end - t, [&](std::size_t k) {
           const std::uint64_t u = t + k;
           return raster_nest(input, *prepared.at(steps[u % steps.size()]), OrderKind::AreaShuffled, u, cancel);
         })) {
      best.fold(std::move(r));
    }
    t = end;
  }

  // Reached only when cancellation came before the first batch and no tile was folded; the caller
  // still needs a result to return.
  if (!best.result) return raster_nest(input, masks, cell, OrderKind::Area, 0, input.freeAngleStepDeg, cancel);
  return std::move(*best.result);
}

}  // namespace

job::NestResult shape_nest(const job::NestInput& input, const ItemMaskMap& masks, std::int64_t cellUm,
                           std::chrono::milliseconds budget, bool freeAngles, job::Cancel cancel) {
  job::NestResult result = search_shapes(input, masks, cellUm, budget, freeAngles, cancel);
  if constexpr (check::kEnabled) {
    // A cancelled search may hold a layout cut short, so it is not checked. The cell is raised to
    // 1 as in the search, to check on the same grid.
    if (!cancel.requested()) check_shape_result(input, masks, std::max<std::int64_t>(cellUm, 1), result);
  }
  return result;
}

}  // namespace tq::shape
