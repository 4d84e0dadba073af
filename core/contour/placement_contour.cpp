#include "core/contour/placement_contour.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

namespace tq::contour {
namespace {

std::int64_t round_um(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::round(v));
}

// True when a piece of `size`, turned by the placement's angle (|cos| c, |sin| s), has the placed
// box within rounding: the nester rounds each side of the turned box, and a copy that was already
// at a free angle before nesting had its size rounded once more. A size that no longer turns into
// the placed box (the item was resized after nesting) does not describe the placed piece.
bool turns_into_placed_box(const job::BoxSize& size, const job::Placement& placement, double c, double s) {
  if (size.wUm <= 0 || size.hUm <= 0) return false;
  const double w = static_cast<double>(size.wUm);
  const double h = static_cast<double>(size.hUm);
  const double W = static_cast<double>(placement.wUm);
  const double H = static_cast<double>(placement.hUm);
  const double tolerance = 2.0 + 0.001 * std::max(W, H);
  return std::abs(w * c + h * s - W) <= tolerance && std::abs(w * s + h * c - H) <= tolerance;
}

}  // namespace

BoxUm unrotated_box(const job::Placement& placement, std::uint32_t rasterW, std::uint32_t rasterH,
                    const std::optional<job::BoxSize>& itemSize) {
  const std::uint16_t r = placement.rotationDeg % 180;
  if (r == 0) return {placement.wUm, placement.hUm};
  if (r == 90) return {placement.hUm, placement.wUm};
  // A free angle: the placed box is the turned piece's bounding box. The piece's height follows
  // from the placed width and the raster's aspect.
  const double aspect = std::max(static_cast<double>(rasterW) / static_cast<double>(rasterH == 0 ? 1 : rasterH), 1e-6);
  const double theta = static_cast<double>(placement.rotationDeg) * 0.017453292519943295;
  const double c = std::abs(std::cos(theta));
  const double s = std::abs(std::sin(theta));
  if (itemSize && turns_into_placed_box(*itemSize, placement, c, s)) return {itemSize->wUm, itemSize->hUm};
  const double hb = static_cast<double>(placement.wUm) / (c * aspect + s);
  const BoxUm fromAspect{round_um(aspect * hb), round_um(hb)};
  // An item stretched out of its raster's proportions has another aspect: its turned box is then
  // taller or shorter than the placed one. Where the angle lets the box tell the piece's own size
  // (away from the odd multiples of 45 degrees), that size is taken instead, so the cut follows
  // the placed piece.
  const double turnedH = static_cast<double>(fromAspect.w) * s + static_cast<double>(fromAspect.h) * c;
  const double den = c * c - s * s;
  if (std::abs(turnedH - static_cast<double>(placement.hUm)) > 2.0 && std::abs(den) >= 0.5) {
    const double W = static_cast<double>(placement.wUm);
    const double H = static_cast<double>(placement.hUm);
    const BoxUm solved{round_um((W * c - H * s) / den), round_um((H * c - W * s) / den)};
    if (solved.w > 0 && solved.h > 0) return solved;
  }
  return fromAspect;
}

std::optional<PieceContour> trace_placement_contour(const job::Placement& placement, const ItemRasterMap& rasters,
                                                    const ItemBleedMap& bleed, bool holes, const ItemSizeMap& sizes) {
  const auto it = rasters.find(placement.itemId);
  if (it == rasters.end() || !it->second) return std::nullopt;
  const image::RgbaImage& raster = *it->second;
  const auto known = sizes.find(placement.itemId);
  const BoxUm box = unrotated_box(placement, raster.width, raster.height,
                                  known == sizes.end() ? std::nullopt : std::optional<job::BoxSize>(known->second));
  const auto b = bleed.find(placement.itemId);
  const std::int64_t offset = b == bleed.end() ? 0 : b->second;
  return PieceContour{placement.itemId, trace_contour(raster, box.w, box.h, offset, 150, holes), box.w, box.h};
}

ContourMap collect_placement_contours(std::span<const job::Placement* const> placements,
                                      const ItemRasterMap& rasters, const ItemBleedMap& bleed, bool holes,
                                      const ItemSizeMap& sizes) {
  std::vector<std::optional<PieceContour>> traced(placements.size());
  tbb::parallel_for(std::size_t{0}, placements.size(), [&](std::size_t i) {
    traced[i] = trace_placement_contour(*placements[i], rasters, bleed, holes, sizes);
  });
  ContourMap out;
  for (std::optional<PieceContour>& c : traced) {
    if (!c) continue;
    std::string id = c->itemId;
    out.insert_or_assign(std::move(id), std::move(*c));
  }
  return out;
}

}  // namespace tq::contour
