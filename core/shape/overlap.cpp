/*
 * Finds placements whose shapes, not just their boxes, collide. find_overlaps first builds one
 * placed mask per placement, then has each near pair tested by placed_shapes_meet and gathers the
 * ids of those that meet. The pair test views both shapes as grids of cells, narrows the first to
 * the part within gutter reach of the other's box, and compares each occupied cell there with the
 * nearby cells of the second. Coordinates are widened to 128 bits, so sums with sizes and gutters
 * do not overflow.
 */
#include "core/shape/overlap.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/nest/arith.hpp"
#include "core/nest/check.hpp"

namespace tq::shape {
namespace {

using nest::i128;

// A placed shape as cells of `cw` x `ch` from the box's corner, cut to the box; a placement
// without a mask is one cell as large as its box.
struct Placed {
  i128 x, y, w, h;
  const ShapeMask* mask;
  i128 cw, ch;
  std::uint64_t cols, rows;

  // The cell size is computed from w and h, so those must stay declared before cw and ch. Without
  // a mask the cell is at least 1, because reach divides by it; a box of zero width still yields
  // only empty squares.
  Placed(const job::Placement& p, const ShapeMask* m, std::int64_t cell)
      : x(p.xUm), y(p.yUm), w(std::max<std::int64_t>(p.wUm, 0)), h(std::max<std::int64_t>(p.hUm, 0)), mask(m),
        cw(m ? cell : std::max<i128>(w, 1)), ch(m ? cell : std::max<i128>(h, 1)), cols(m ? m->cols : 1),
        rows(m ? m->rows : 1) {}
  bool occupied(std::uint64_t c, std::uint64_t r) const { return mask == nullptr || mask->at(c, r); }
  // The cell's square cut to the box: [x0, x1) x [y0, y1), empty when x0 >= x1 or y0 >= y1.
  std::array<i128, 4> square(std::uint64_t c, std::uint64_t r) const {
    // A box 2500 wide with cells of 1000 gets a third cell from 2000 to 2500, and a fourth would
    // come out empty.
    return {x + static_cast<i128>(c) * cw, y + static_cast<i128>(r) * ch,
            std::min(x + static_cast<i128>(c + 1) * cw, x + w), std::min(y + static_cast<i128>(r + 1) * ch, y + h)};
  }
  // The cells [first, last] of one axis that reach into [lo, hi).
  static std::pair<std::uint64_t, std::uint64_t> reach(i128 origin, i128 size, std::uint64_t n, i128 lo, i128 hi) {
    // Division truncates, so the range is widened by a cell on both sides; the exact gap test
    // later discards the extras. The second value returned is one past the last cell: origin 0,
    // size 1000, ten cells and [2500, 4000) give {1, 6}.
    const i128 first = std::max<i128>(0, (lo - origin) / size - 1);
    const i128 last = std::min<i128>(static_cast<i128>(n) - 1, (hi - origin) / size + 1);
    return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(std::max<i128>(last, -1) + 1)};
  }
};

}  // namespace

std::vector<std::optional<ShapeMask>> placement_masks(const std::vector<job::Placement>& placements,
                                                      const ItemMaskMap& masks, std::int64_t cellUm) {
  std::vector<std::optional<ShapeMask>> out;
  out.reserve(placements.size());
  for (const job::Placement& p : placements) {
    const auto it = masks.find(p.itemId);
    if (it == masks.end()) {
      // An empty entry keeps the result aligned with the list, since find_overlaps looks masks up
      // by placement index.
      out.emplace_back();
      continue;
    }
    const PieceSize size = unturned_piece_size(p.wUm, p.hUm, p.rotationDeg, &it->second);
    out.emplace_back(placed_mask(it->second, cellUm, size.w, size.h, static_cast<std::uint16_t>(p.rotationDeg % 360),
                                 p.wUm, p.hUm));
  }
  return out;
}

bool placed_shapes_meet(const job::Placement& pa, const ShapeMask* ma, const job::Placement& pb, const ShapeMask* mb,
                        std::int64_t cellUm, std::int64_t gutterX, std::int64_t gutterY) {
  const Placed a(pa, ma, std::max<std::int64_t>(cellUm, 1));
  const Placed b(pb, mb, std::max<std::int64_t>(cellUm, 1));
  // Only what lies within reach of the other's box matters.
  const i128 lx = std::max(a.x, b.x - gutterX);
  const i128 hx = std::min(a.x + a.w, b.x + b.w + gutterX);
  const i128 ly = std::max(a.y, b.y - gutterY);
  const i128 hy = std::min(a.y + a.h, b.y + b.h + gutterY);
  if (lx >= hx || ly >= hy) return false;
  const auto [ac0, ac1] = Placed::reach(a.x, a.cw, a.cols, lx, hx);
  const auto [ar0, ar1] = Placed::reach(a.y, a.ch, a.rows, ly, hy);
  for (std::uint64_t r = ar0; r < ar1; ++r) {
    for (std::uint64_t c = ac0; c < ac1; ++c) {
      if (!a.occupied(c, r)) continue;
      const auto [x0, y0, x1, y1] = a.square(c, r);
      if (x0 >= x1 || y0 >= y1) continue;
      const auto [bc0, bc1] = Placed::reach(b.x, b.cw, b.cols, x0 - gutterX, x1 + gutterX);
      const auto [br0, br1] = Placed::reach(b.y, b.ch, b.rows, y0 - gutterY, y1 + gutterY);
      for (std::uint64_t s = br0; s < br1; ++s) {
        for (std::uint64_t t = bc0; t < bc1; ++t) {
          if (!b.occupied(t, s)) continue;
          const auto [u0, v0, u1, v1] = b.square(t, s);
          if (u0 >= u1 || v0 >= v1) continue;
          // The gap between the two squares: positive when apart, 0 when touching, negative when
          // overlapping. Both axes must be under their gutter, so with gutters of 0 a shared edge
          // does not count. Squares ending at 100 and starting at 105 are 5 apart, which meets a
          // gutter of 6 but not of 5.
          const i128 across = std::max(u0 - x1, x0 - u1);
          const i128 down = std::max(v0 - y1, y0 - v1);
          if (across < gutterX && down < gutterY) return true;
        }
      }
    }
  }
  return false;
}

std::vector<std::string> find_overlaps(const std::vector<job::Placement>& placements,
                                       const ItemMaskMap& masks, std::int64_t resolutionUm) {
  if (resolutionUm < 1) return {};
  const std::vector<std::optional<ShapeMask>> placed = placement_masks(placements, masks, resolutionUm);
  // A placement may collide with several others; the set keeps its id once and in sorted order.
  std::set<std::string> hits;
  nest::for_each_near_pair(placements, 0, 0, [&](std::size_t i, std::size_t j) {
    const ShapeMask* mi = placed[i] ? &*placed[i] : nullptr;
    const ShapeMask* mj = placed[j] ? &*placed[j] : nullptr;
    if (placed_shapes_meet(placements[i], mi, placements[j], mj, resolutionUm, 0, 0)) {
      hits.insert(placements[i].id);
      hits.insert(placements[j].id);
    }
  });
  return {hits.begin(), hits.end()};
}

}  // namespace tq::shape
