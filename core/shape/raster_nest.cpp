#include "core/shape/raster_nest.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <numbers>
#include <string_view>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <fmt/format.h>

#include "core/check/check.hpp"
#include "core/nest/nest.hpp"
#include "core/shape/shape_check.hpp"

namespace tq::shape {
namespace {

constexpr std::uint64_t kNone = UINT64_MAX;

// The rows in use, summed over a piece's variants, from which its scan of a grid is spread over
// the pool (a shorter one costs less than handing it out).
constexpr std::uint64_t kParallelScanRows = 256;

std::int64_t round_sat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.223372036854775807e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::round(v));
}

// ⌈a / b⌉ for b > 0, towards +infinity also for negative a.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

std::uint64_t cells_for(std::int64_t um, std::int64_t cell) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(1, ceil_div(um, cell)));
}

nest::SortKey key_of(OrderKind kind) {
  switch (kind) {
    case OrderKind::LongestSide: return nest::sort_key_longest_side;
    case OrderKind::Height: return nest::sort_key_height;
    case OrderKind::Width: return nest::sort_key_width;
    default: return nest::sort_key_area;
  }
}

// Kind 4: the first copy of every item in group order, then the second of each, and so on.
std::vector<std::size_t> interleave_by_item(const std::vector<job::Instance>& instances,
                                            const std::vector<std::size_t>& sorted) {
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::string_view, std::size_t> groupOf;
  for (std::size_t i : sorted) {
    auto [it, fresh] = groupOf.try_emplace(instances[i].itemId, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::vector<std::size_t> out;
  out.reserve(sorted.size());
  for (std::size_t round = 0; out.size() < sorted.size(); ++round) {
    for (const auto& g : groups) {
      if (round < g.size()) out.push_back(g[round]);
    }
  }
  return out;
}

struct Candidate {
  std::uint64_t row = kNone;
  std::uint64_t col = kNone;
  std::size_t variant = 0;
};

// A grid position in row-major order.
struct Position {
  std::uint64_t row = 0;
  std::uint64_t col = 0;
  bool operator<(const Position& o) const { return row != o.row ? row < o.row : col < o.col; }
};

// The scan of one variant on one grid from `from` for its first fitting position before the
// limit that `limit_now()` gives (exclusive; it may only move earlier while the scan runs). Grid
// cells are only ever set, so a position that conflicted once conflicts for every later copy of
// the piece: `resume` becomes the first position not yet known to conflict.
template <class Limit>
std::optional<Position> scan_variant(const RasterGrid& grid, const MaskVariant& v, Position from, const Limit& limit_now,
                                     Position& resume, RowScratch& scratch) {
  const std::uint64_t lastRow = grid.rows - v.shapeRows;
  const std::uint64_t lastCol = grid.cols - v.shapeCols;
  const Position end{lastRow + 1, 0};
  Position limit = std::min(limit_now(), end);
  std::uint64_t r = from.row;
  std::uint64_t c = from.col;
  for (; Position{r, 0} < limit; ++r, c = 0) {
    const std::uint64_t roomy = next_roomy_row(grid, v, r);
    if (roomy != r) {
      r = roomy;
      c = 0;
      if (!(Position{r, 0} < limit)) break;
    }
    const std::uint64_t colEnd = r == limit.row ? std::min(limit.col, lastCol + 1) : lastCol + 1;
    if (c < colEnd) {
      const std::uint64_t fit = first_fit_in_row(grid, v, r, c, colEnd - 1, scratch);
      if (fit != kNone) {
        resume = {r, fit};
        return resume;
      }
    }
    limit = std::min(limit_now(), end);
  }
  // Everything from `from` up to the limit conflicted.
  if (from < limit) resume = limit;
  return std::nullopt;
}

// Where the scan of variant `vi` starts on a grid: below the grid's filled top, and past what
// earlier copies of the piece found conflicting.
Position scan_start(const RasterGrid& grid, const std::vector<std::uint64_t>& leading, std::size_t vi,
                    const Position& resume) {
  const std::uint64_t start = grid.firstFreeRow > leading[vi] ? grid.firstFreeRow - leading[vi] : 0;
  return std::max(Position{start, 0}, resume);
}

bool fits_grid(const RasterGrid& grid, const MaskVariant& v) { return v.shapeCols <= grid.cols && v.shapeRows <= grid.rows; }

// The first fitting position of each variant on one grid, best first by row, column, variant;
// each later variant is scanned only up to the best so far.
Candidate search_grid(const RasterGrid& grid, const std::vector<MaskVariant>& variants,
                      const std::vector<std::uint64_t>& leading, std::vector<Position>& resume,
                      RowScratch& scratch) {
  Candidate best;
  for (std::size_t vi = 0; vi < variants.size(); ++vi) {
    const MaskVariant& v = variants[vi];
    if (!fits_grid(grid, v)) continue;
    const Position limit = best.row == kNone ? Position{kNone, 0} : Position{best.row, best.col};
    const auto found = scan_variant(grid, v, scan_start(grid, leading, vi, resume[vi]), [&] { return limit; },
                                    resume[vi], scratch);
    if (found) best = {found->row, found->col, vi};
  }
  return best;
}

// A position and variant packed so that the smaller number is the better candidate: row, then
// column, then variant.
constexpr std::uint64_t kColBits = 24;
constexpr std::uint64_t kVariantBits = 8;
std::uint64_t pack_candidate(std::uint64_t row, std::uint64_t col, std::size_t vi) {
  return (row << (kColBits + kVariantBits)) | (col << kVariantBits) | vi;
}

// The same search with the variants scanned at once on the pool, each up to the best candidate
// any of them has found so far (an earlier variant up to and including that position, a later
// one up to it): the best of their first fits is the sequential search's, whatever the timing.
Candidate search_grid_parallel(const RasterGrid& grid, const std::vector<MaskVariant>& variants,
                               const std::vector<std::uint64_t>& leading, std::vector<Position>& resume,
                               std::vector<RowScratch>& scratch) {
  std::atomic<std::uint64_t> best{kNone};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, variants.size(), 1), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t vi = range.begin(); vi != range.end(); ++vi) {
      const MaskVariant& v = variants[vi];
      if (!fits_grid(grid, v)) continue;
      const auto limit = [&] {
        const std::uint64_t b = best.load(std::memory_order_relaxed);
        if (b == kNone) return Position{kNone, 0};
        const Position at{b >> (kColBits + kVariantBits), (b >> kVariantBits) & ((std::uint64_t{1} << kColBits) - 1)};
        return vi < (b & ((std::uint64_t{1} << kVariantBits) - 1)) ? Position{at.row, at.col + 1} : at;
      };
      const auto found = scan_variant(grid, v, scan_start(grid, leading, vi, resume[vi]), limit, resume[vi], scratch[vi]);
      if (!found) continue;
      const std::uint64_t mine = pack_candidate(found->row, found->col, vi);
      std::uint64_t seen = best.load(std::memory_order_relaxed);
      while (mine < seen && !best.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
      }
    }
  }, tbb::simple_partitioner());
  const std::uint64_t b = best.load();
  if (b == kNone) return {};
  return {b >> (kColBits + kVariantBits), (b >> kVariantBits) & ((std::uint64_t{1} << kColBits) - 1),
          static_cast<std::size_t>(b & ((std::uint64_t{1} << kVariantBits) - 1))};
}

// Whether a piece's scan on a grid is worth spreading over the pool: several variants, positions
// that pack, and many rows below where the scans start that are already in use.
bool scan_in_parallel(const RasterGrid& grid, const std::vector<MaskVariant>& variants,
                      const std::vector<std::uint64_t>& leading, const std::vector<Position>& resume) {
  if (variants.size() < 2 || variants.size() >= (std::size_t{1} << kVariantBits)) return false;
  if (grid.cols >= (std::uint64_t{1} << kColBits) || grid.rows >= (std::uint64_t{1} << (64 - kColBits - kVariantBits)))
    return false;
  std::uint64_t rows = 0;
  for (std::size_t vi = 0; vi < variants.size(); ++vi) {
    const std::uint64_t from = scan_start(grid, leading, vi, resume[vi]).row;
    const std::uint64_t used = grid.allocatedRows();
    if (from < used) rows += used - from;
  }
  return rows >= kParallelScanRows;
}

}  // namespace

// The variants of one piece, with their leading empty rows.
struct Piece {
  std::vector<MaskVariant> variants;
  std::vector<std::uint64_t> leading;
};

// The grid of a run: cell size, columns, rows and gutter cells across and down.
struct GridGeometry {
  std::int64_t cell = 0;
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
  std::uint64_t gx = 0;
  std::uint64_t gy = 0;
};

struct PreparedPieces {
  GridGeometry grid;  // what the pieces were made for; cell 0 for an input that nests nothing
  std::size_t instances = 0;
  // Per instance of the input, its piece: instances with the same mask cells (or none), box,
  // rotation and permission to turn share theirs. Nothing for a piece larger than an empty grid in
  // every allowed turn.
  std::vector<std::size_t> pieceOf;
  std::vector<std::optional<Piece>> pieces;
};

namespace {

// Nothing when the piece, without a mask, is larger than an empty grid in every allowed turn (its
// full mask is then never built).
std::optional<Piece> build_piece(const job::Instance& in, const ShapeMask* itemMask, std::int64_t cell,
                                 std::uint64_t cols, std::uint64_t rows, std::uint64_t gx, std::uint64_t gy,
                                 std::uint16_t angleStepDeg) {
  // The unrotated size of the piece.
  const PieceSize size = unturned_piece_size(in.wUm, in.hUm, in.rotationDeg, itemMask);
  const std::int64_t bw = size.w;
  const std::int64_t bh = size.h;

  ShapeMask full;  // the mask of a piece without one
  if (!itemMask) {
    const std::uint64_t mc = cells_for(bw, cell);
    const std::uint64_t mr = cells_for(bh, cell);
    const bool fitsOwn = mc <= cols && mr <= rows;
    const bool fitsTurned = in.allowRotate && mr <= cols && mc <= rows;
    if (!fitsOwn && !fitsTurned) return std::nullopt;
    full = full_mask(mc, mr);
  }
  const ShapeMask& base = itemMask ? *itemMask : full;

  const std::uint16_t a0 = in.rotationDeg % 360;
  const PlacedMasks turns(base, cell, bw, bh);
  Piece piece;
  std::vector<MaskVariant>& variants = piece.variants;
  {
    const TurnedBox box = rotated_box(bw, bh, a0);
    variants.push_back(make_mask_variant(gx, gy, turns.at(a0, box.w, box.h), a0, box.w, box.h));
  }
  if (in.allowRotate) {
    for (std::uint16_t k : {90, 180, 270}) {
      const auto a = static_cast<std::uint16_t>((a0 + k) % 360);
      const TurnedBox box = rotated_box(bw, bh, a);
      add_mask_variant(variants, gx, gy, turns.at(a, box.w, box.h), a, box.w, box.h);
    }
    if (angleStepDeg >= 5 && itemMask) {
      for (std::uint32_t o = angleStepDeg; o <= 359; o += angleStepDeg) {
        if (o % 90 == 0) continue;
        const auto a = static_cast<std::uint16_t>((a0 + o) % 360);
        const TurnedBox box = rotated_box(bw, bh, a);
        add_mask_variant(variants, gx, gy, turns.at(a, box.w, box.h), a, box.w, box.h);
      }
    }
  }
  piece.leading = leading_empty_rows(variants);
  return piece;
}

constexpr std::size_t kNoMask = SIZE_MAX;

// The masks of the instances told apart by their cells: per instance the index of its item's
// mask among the distinct ones, kNoMask for an item without one.
struct DistinctMasks {
  std::vector<const ShapeMask*> masks;
  std::vector<std::size_t> maskOf;
};

DistinctMasks distinct_masks(const std::vector<job::Instance>& instances, const ItemMaskMap& itemMasks) {
  DistinctMasks out;
  std::unordered_map<std::string_view, std::size_t> ofItem;
  std::unordered_multimap<std::size_t, std::size_t> byHash;
  out.maskOf.reserve(instances.size());
  for (const job::Instance& in : instances) {
    const auto [item, fresh] = ofItem.try_emplace(in.itemId, kNoMask);
    if (fresh) {
      if (const auto found = itemMasks.find(in.itemId); found != itemMasks.end()) {
        const ShapeMask& m = found->second;
        const std::size_t h =
            std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(m.cells.data()), m.cells.size())) ^
            (m.cols * 0x9E3779B97F4A7C15ULL);
        const auto [from, to] = byHash.equal_range(h);
        for (auto it = from; it != to && item->second == kNoMask; ++it) {
          if (*out.masks[it->second] == m) item->second = it->second;
        }
        if (item->second == kNoMask) {
          item->second = out.masks.size();
          byHash.emplace(h, out.masks.size());
          out.masks.push_back(&m);
        }
      }
    }
    out.maskOf.push_back(item->second);
  }
  return out;
}

GridGeometry grid_geometry(const nest::NestGeometry& geo, std::int64_t cell) {
  GridGeometry g;
  g.cell = cell;
  g.cols = static_cast<std::uint64_t>(std::max<std::int64_t>(1, geo.usableWidth / cell));
  g.rows = geo.roll ? kRollGridRows : static_cast<std::uint64_t>(std::max<std::int64_t>(1, geo.usableHeight / cell));
  g.gx = static_cast<std::uint64_t>(ceil_div(geo.gutterX, cell));
  g.gy = static_cast<std::uint64_t>(ceil_div(geo.gutterY, cell));
  return g;
}

}  // namespace

std::shared_ptr<const PreparedPieces> prepare_pieces(const job::NestInput& input, const ItemMaskMap& masks,
                                                     std::int64_t cellUm, std::uint16_t angleStepDeg,
                                                     job::Cancel cancel) {
  auto out = std::make_shared<PreparedPieces>();
  out->instances = input.instances.size();
  if (cellUm < 1 || nest::validate_nest_input(input)) return out;
  const GridGeometry g = grid_geometry(nest::resolve_geometry(input), cellUm);
  out->grid = g;
  // A piece is a pure function of its mask's cells (or of having none), its box, its rotation and
  // whether it may turn: instances that agree in these share one, whatever their items, so that
  // the same design ganged as many items is turned once, and the scan of each copy resumes where
  // the earlier copies of the same piece left off.
  const DistinctMasks distinct = distinct_masks(input.instances, masks);
  using PieceKey = std::tuple<std::size_t, std::int64_t, std::int64_t, bool, std::uint16_t>;
  std::map<PieceKey, std::size_t> index;
  std::vector<std::size_t> firstOf;  // per piece, the instance it is made from
  out->pieceOf.reserve(input.instances.size());
  for (std::size_t i = 0; i < input.instances.size(); ++i) {
    const job::Instance& in = input.instances[i];
    const PieceKey key{distinct.maskOf[i], in.wUm, in.hUm, in.allowRotate, in.rotationDeg};
    const auto [it, fresh] = index.try_emplace(key, firstOf.size());
    if (fresh) firstOf.push_back(i);
    out->pieceOf.push_back(it->second);
  }
  // Made in parallel, kept in first-seen order.
  out->pieces.resize(firstOf.size());
  tbb::parallel_for(std::size_t{0}, firstOf.size(), [&](std::size_t k) {
    if (cancel.requested()) return;
    const std::size_t i = firstOf[k];
    const std::size_t m = distinct.maskOf[i];
    const ShapeMask* itemMask = m == kNoMask ? nullptr : distinct.masks[m];
    out->pieces[k] = build_piece(input.instances[i], itemMask, g.cell, g.cols, g.rows, g.gx, g.gy, angleStepDeg);
  });
  return out;
}

bool compare_by_sort_mode(OrderKind kind, const job::Instance& a, const job::Instance& b) {
  return nest::key_order(key_of(kind), a, b);
}

TurnedBox rotated_box(std::int64_t baseW, std::int64_t baseH, std::uint16_t deg) {
  const std::uint16_t a = deg % 360;
  if (a % 180 == 0) return {baseW, baseH};
  if (a % 180 == 90) return {baseH, baseW};
  const double t = static_cast<double>(a) * (std::numbers::pi / 180.0);
  const double c = std::abs(std::cos(t));
  const double s = std::abs(std::sin(t));
  const double w = static_cast<double>(baseW);
  const double h = static_cast<double>(baseH);
  return {round_sat(w * c + h * s), round_sat(w * s + h * c)};
}

job::NestResult raster_nest(const job::NestInput& input, const ItemMaskMap& masks, std::int64_t cellUm,
                            OrderKind orderKind, std::uint64_t seed, std::uint16_t angleStepDeg,
                            job::Cancel cancel) {
  if (cellUm < 1) return nest::invalid_geometry_result();
  if (auto invalid = nest::validate_nest_input(input)) return std::move(*invalid);
  job::NestResult result =
      raster_nest(input, *prepare_pieces(input, masks, cellUm, angleStepDeg, cancel), orderKind, seed, cancel);
  if constexpr (check::kEnabled) {
    if (!cancel.requested()) check_shape_result(input, masks, cellUm, result);
  }
  return result;
}

job::NestResult raster_nest(const job::NestInput& input, const PreparedPieces& prepared, OrderKind orderKind,
                            std::uint64_t seed, job::Cancel cancel) {
  if (prepared.grid.cell < 1) return nest::invalid_geometry_result();
  if (auto invalid = nest::validate_nest_input(input)) return std::move(*invalid);
  assert(prepared.instances == input.instances.size());
  const nest::NestGeometry geo = nest::resolve_geometry(input);
  const std::int64_t cell = prepared.grid.cell;
  const std::uint64_t cols = prepared.grid.cols;
  const std::uint64_t rows = prepared.grid.rows;
  assert(grid_geometry(geo, cell).cols == cols && grid_geometry(geo, cell).rows == rows);

  std::vector<RasterGrid> grids{make_raster_grid(cols, rows)};
  // Locked placements on absurd sheet indices are reported unplaced rather than opening grids.
  nest::LockedSplit locked = nest::split_locked(input);
  for (const job::Placement& p : locked.kept) {
    while (p.sheetIndex >= grids.size()) grids.push_back(make_raster_grid(cols, rows));
    const std::int64_t ax = std::max<std::int64_t>(0, nest::sat_sub(p.xUm, geo.left));
    const std::int64_t ay = std::max<std::int64_t>(0, nest::sat_sub(p.yUm, geo.top));
    const std::int64_t c0 = ax / cell;
    const std::int64_t r0 = ay / cell;
    const std::int64_t nc = ceil_div(nest::sat_add(nest::sat_add(ax, p.wUm), geo.gutterX), cell) - c0;
    const std::int64_t nr = ceil_div(nest::sat_add(nest::sat_add(ay, p.hUm), geo.gutterY), cell) - r0;
    if (static_cast<std::uint64_t>(c0) < cols && static_cast<std::uint64_t>(r0) < rows) {
      stamp_rect(grids[p.sheetIndex], static_cast<std::uint64_t>(c0), static_cast<std::uint64_t>(r0),
                 static_cast<std::uint64_t>(std::max<std::int64_t>(nc, 1)),
                 static_cast<std::uint64_t>(std::max<std::int64_t>(nr, 1)));
    }
  }
  std::vector<job::Placement> placements = std::move(locked.kept);
  std::vector<job::UnplacedItem> unplaced = std::move(locked.unplaced);

  const std::vector<job::Instance>& inst = input.instances;
  std::vector<std::size_t> order(inst.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare_by_sort_mode(orderKind, inst[a], inst[b]);
  });
  if (orderKind == OrderKind::AreaByItem) order = interleave_by_item(inst, order);
  if (orderKind == OrderKind::AreaShuffled) nest::try_shuffle(order, seed);

  // Per piece, per grid, per variant: where the scan of its next copy starts.
  std::vector<std::vector<std::vector<Position>>> resumes(prepared.pieces.size());
  RowScratch scratch;
  std::vector<RowScratch> variantScratch;
  for (std::size_t idx : order) {
    if (cancel.requested()) break;
    const job::Instance& in = inst[idx];
    const std::size_t pieceIndex = prepared.pieceOf[idx];
    if (!prepared.pieces[pieceIndex]) {
      unplaced.push_back(nest::unplaced_piece(in));
      continue;
    }
    const Piece& piece = *prepared.pieces[pieceIndex];
    const std::vector<MaskVariant>& variants = piece.variants;
    std::vector<std::vector<Position>>& resume = resumes[pieceIndex];

    std::size_t gridIndex = grids.size();
    Candidate cand;
    for (std::size_t g = 0; g < grids.size(); ++g) {
      if (resume.size() <= g) resume.resize(grids.size(), std::vector<Position>(variants.size()));
      if (scan_in_parallel(grids[g], variants, piece.leading, resume[g])) {
        if (variantScratch.size() < variants.size()) variantScratch.resize(variants.size());
        cand = search_grid_parallel(grids[g], variants, piece.leading, resume[g], variantScratch);
      } else {
        cand = search_grid(grids[g], variants, piece.leading, resume[g], scratch);
      }
      if (cand.row != kNone) {
        gridIndex = g;
        break;
      }
    }
    if (gridIndex == grids.size()) {
      std::size_t fit = variants.size();
      if (!geo.roll) {
        for (std::size_t v = 0; v < variants.size(); ++v) {
          if (variants[v].shapeCols <= cols && variants[v].shapeRows <= rows) {
            fit = v;
            break;
          }
        }
      }
      if (fit == variants.size()) {
        unplaced.push_back(nest::unplaced_piece(in));
        continue;
      }
      grids.push_back(make_raster_grid(cols, rows));
      cand = {0, 0, fit};
    }
    const MaskVariant& v = variants[cand.variant];
    if constexpr (check::kEnabled) {
      if (!packed_fits(grids[gridIndex], v.packed, cand.col, cand.row)) {
        check::fail("no two masks sharing a cell",
                    fmt::format("{} copy {} turned {} at column {}, row {} of grid {}", in.itemId, in.instanceIndex,
                                v.angleDeg, cand.col, cand.row, gridIndex));
      }
    }
    stamp_packed(grids[gridIndex], v.packed, cand.col, cand.row);
    job::Placement p;
    p.id = nest::placement_id(in.itemId, in.instanceIndex);
    p.itemId = in.itemId;
    p.instanceIndex = in.instanceIndex;
    p.sheetIndex = static_cast<std::uint32_t>(gridIndex);
    p.xUm = geo.left + static_cast<std::int64_t>(cand.col) * cell;
    p.yUm = geo.top + static_cast<std::int64_t>(cand.row) * cell;
    p.wUm = v.boxWUm;
    p.hUm = v.boxHUm;
    p.rotationDeg = v.angleDeg;
    p.locked = false;
    placements.push_back(std::move(p));
  }
  return nest::build_nest_result(input, std::move(placements), std::move(unplaced), {});
}

}  // namespace tq::shape
