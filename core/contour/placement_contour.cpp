/*
 * Finds the size each placed piece had before rotation and traces its item's raster at that size.
 * Collecting runs in two stages: parallel tasks trace into separate slots, then one thread merges
 * the slots into a map by item id. The input maps are only read, which lets the tasks share them
 * without locks.
 */
#include "core/contour/placement_contour.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>

#include "core/json/saturating.hpp"

namespace tq::contour {

BoxUm unrotated_box(const job::Placement& placement, std::uint32_t rasterW, std::uint32_t rasterH,
                    const std::optional<job::BoxSize>& itemSize) {
  // A half turn leaves the box's sides as they are, so 180 is handled like 0 and 270 like 90.
  const std::uint16_t r = placement.rotationDeg % 180;
  if (r == 0) return {placement.wUm, placement.hUm};
  if (r == 90) return {placement.hUm, placement.wUm};
  // A free angle: the placed box is the turned piece's bounding box. The piece's height follows
  // from the placed width and the raster's aspect, unless the item is stretched out of its
  // raster's proportions (then the print follows the stretched size, and so does the cut).
  const double aspect = std::max(static_cast<double>(rasterW) / static_cast<double>(rasterH == 0 ? 1 : rasterH), 1e-6);
  if (const auto stretched = job::stretched_piece_size(placement.wUm, placement.hUm, placement.rotationDeg, aspect, itemSize)) {
    return {stretched->wUm, stretched->hUm};
  }
  const double theta = static_cast<double>(placement.rotationDeg) * 0.017453292519943295;
  // Solves placed width = w * |cos| + h * |sin| for h, with w = aspect * h. With aspect 2, 30
  // degrees and a placed width of 2232, h rounds to 1000 and w to 2000. The lower bound on aspect
  // keeps the divisor above zero.
  const double hb = static_cast<double>(placement.wUm) / (std::abs(std::cos(theta)) * aspect + std::abs(std::sin(theta)));
  return {json::round_saturating<std::int64_t>(aspect * hb), json::round_saturating<std::int64_t>(hb)};
}

std::optional<PieceContour> trace_placement_contour(const job::Placement& placement, const ItemRasterMap& rasters,
                                                    const ItemBleedMap& bleed, bool holes, const ItemSizeMap& sizes) {
  const auto it = rasters.find(placement.itemId);
  // An absent entry and a null raster both mean that there is nothing to trace.
  if (it == rasters.end() || !it->second) return std::nullopt;
  const image::RgbaImage& raster = *it->second;
  const auto known = sizes.find(placement.itemId);
  const BoxUm box = unrotated_box(placement, raster.width, raster.height,
                                  known == sizes.end() ? std::nullopt : std::optional<job::BoxSize>(known->second));
  const auto b = bleed.find(placement.itemId);
  const std::int64_t offset = b == bleed.end() ? 0 : b->second;
  // Detail 150 sets the last smoothing tolerance to 150 / 16 = 9.375 um.
  return PieceContour{placement.itemId, trace_contour(raster, box.w, box.h, offset, 150, holes), box.w, box.h};
}

ContourMap collect_placement_contours(std::span<const job::Placement* const> placements,
                                      const ItemRasterMap& rasters, const ItemBleedMap& bleed, bool holes,
                                      const ItemSizeMap& sizes) {
  // One slot per placement: each task writes its own index, and the list order survives whichever
  // task ends first.
  std::vector<std::optional<PieceContour>> traced(placements.size());
  tbb::parallel_for(std::size_t{0}, placements.size(), [&](std::size_t i) {
    traced[i] = trace_placement_contour(*placements[i], rasters, bleed, holes, sizes);
  });
  ContourMap out;
  for (std::optional<PieceContour>& c : traced) {
    if (!c) continue;
    // Copied first, since moving the contour takes its itemId along.
    std::string id = c->itemId;
    // When several placements share an item, the last traced one in the list wins.
    out.insert_or_assign(std::move(id), std::move(*c));
  }
  return out;
}

}  // namespace tq::contour
