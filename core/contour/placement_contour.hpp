#pragma once
// The cut contours of an export: one traced contour per item, in its unrotated piece box.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/contour/trace.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/item_size.hpp"
#include "core/job/records.hpp"

namespace tq::contour {

/// The cut contour of one item: closed paths in um relative to the top-left corner of the
/// unrotated `wUm` x `hUm` piece box, y downwards; the paths may be empty.
struct PieceContour {
  std::string itemId;
  std::vector<Path> paths;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
  bool operator==(const PieceContour&) const = default;
};

/// Item id -> the item's RGBA raster (read only). The same map type as the export's item rasters.
using ItemRasterMap = std::map<std::string, image::SharedRgba>;
/// Item id -> bleed in um; a positive bleed moves the cut line inwards.
using ItemBleedMap = std::map<std::string, std::int64_t>;
/// Item id -> the item's unrotated size in um (the box of a copy before any rotation), for the
/// items whose size the caller knows.
using ItemSizeMap = std::map<std::string, job::BoxSize>;
/// Item id -> its contour.
using ContourMap = std::unordered_map<std::string, PieceContour>;

/// An unrotated piece box in um.
struct BoxUm {
  std::int64_t w = 0;
  std::int64_t h = 0;
  bool operator==(const BoxUm&) const = default;
};

/// The unrotated box (w, h) of a placed piece whose raster is `rasterW` x `rasterH` pixels.
/// Quarter turns read it from the placed box. At a free angle the placed box alone cannot always
/// tell the piece's proportions (near 45 degrees it cannot), so `itemSize`, the item's own size
/// when known, is taken whenever it turned by the placement's angle gives the placed box (within a
/// rounding tolerance). Otherwise the size follows from the placed width and the raster's aspect,
/// or, where the placed box tells it, from the placed box itself.
BoxUm unrotated_box(const job::Placement& placement, std::uint32_t rasterW, std::uint32_t rasterH,
                    const std::optional<job::BoxSize>& itemSize = std::nullopt);

/// Traces the raster of the placement's item at its unrotated size (`unrotated_box`, with the
/// item's entry in `sizes` when it has one) with the item's bleed as offset (detail 150); nothing
/// when the item has no raster.
std::optional<PieceContour> trace_placement_contour(const job::Placement& placement, const ItemRasterMap& rasters,
                                                    const ItemBleedMap& bleed, bool holes,
                                                    const ItemSizeMap& sizes = {});

/// `trace_placement_contour` for every placement, in parallel, gathered by item id in list order.
ContourMap collect_placement_contours(std::span<const job::Placement* const> placements,
                                      const ItemRasterMap& rasters, const ItemBleedMap& bleed, bool holes,
                                      const ItemSizeMap& sizes = {});

}  // namespace tq::contour
