#include "core/shape/overlap.hpp"

#include <algorithm>
#include <set>

namespace tq::shape {
namespace {

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

bool covers(const job::Placement& p, const std::optional<ShapeMask>& mask, std::int64_t x,
            std::int64_t y, std::int64_t res) {
  if (!mask) return true;
  const auto c = static_cast<std::uint64_t>((x - p.xUm) / res);
  const auto r = static_cast<std::uint64_t>((y - p.yUm) / res);
  return c < mask->cols && r < mask->rows && mask->at(c, r);
}

bool collide(const job::Placement& a, const std::optional<ShapeMask>& ma, const job::Placement& b,
             const std::optional<ShapeMask>& mb, std::int64_t res) {
  const std::int64_t x0 = std::max(a.xUm, b.xUm);
  const std::int64_t x1 = std::min(a.xUm + a.wUm, b.xUm + b.wUm);
  const std::int64_t y0 = std::max(a.yUm, b.yUm);
  const std::int64_t y1 = std::min(a.yUm + a.hUm, b.yUm + b.hUm);
  if (x0 >= x1 || y0 >= y1) return false;
  if (!ma && !mb) return true;
  const std::int64_t half = res / 2;
  const std::int64_t ny = ceil_div(y1 - y0, res);
  const std::int64_t nx = ceil_div(x1 - x0, res);
  for (std::int64_t k = 0; k < ny; ++k) {
    const std::int64_t y = std::min(y1 - 1, y0 + half + k * res);
    for (std::int64_t n = 0; n < nx; ++n) {
      const std::int64_t x = std::min(x1 - 1, x0 + half + n * res);
      if (covers(a, ma, x, y, res) && covers(b, mb, x, y, res)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::optional<ShapeMask>> placement_masks(const std::vector<job::Placement>& placements,
                                                      const ItemMaskMap& masks) {
  std::vector<std::optional<ShapeMask>> out;
  out.reserve(placements.size());
  for (const job::Placement& p : placements) {
    const auto it = masks.find(p.itemId);
    if (it == masks.end()) {
      out.emplace_back();
      continue;
    }
    out.emplace_back(rotated_variant_mask(it->second, static_cast<std::uint16_t>(p.rotationDeg % 360)));
  }
  return out;
}

std::vector<std::string> find_overlaps(const std::vector<job::Placement>& placements,
                                       const ItemMaskMap& masks, std::int64_t resolutionUm) {
  if (resolutionUm < 1) return {};
  const std::vector<std::optional<ShapeMask>> placed = placement_masks(placements, masks);
  std::set<std::string> hits;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    for (std::size_t j = i + 1; j < placements.size(); ++j) {
      const job::Placement& a = placements[i];
      const job::Placement& b = placements[j];
      if (a.sheetIndex != b.sheetIndex) continue;
      if (collide(a, placed[i], b, placed[j], resolutionUm)) {
        hits.insert(a.id);
        hits.insert(b.id);
      }
    }
  }
  return {hits.begin(), hits.end()};
}

}  // namespace tq::shape
