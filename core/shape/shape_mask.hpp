#pragma once
// Shape masks: the occupancy grids that true-shape nesting and the overlap check work on. This
// module owns the mask record, its construction from an RGBA raster, its turns and its growth by
// the gutter, the sheet grid of the raster nester, the overlap check and the true-shape nesters.
// It knows the job records and the RGBA raster, nothing of files, the shell or the application.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/image/rgba_image.hpp"

namespace tq::shape {

/// One piece in one orientation: `cols` x `rows` cells, row-major, 1 = occupied, 0 = free. Cell
/// (c, r) covers [c * cell, (c + 1) * cell) x [r * cell, (r + 1) * cell) from the top-left corner of
/// the piece's box; the cell size is passed to every operation, it is not stored here.
struct ShapeMask {
  std::vector<std::uint8_t> cells;
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;

  bool at(std::uint64_t c, std::uint64_t r) const { return cells[r * cols + c] != 0; }
  bool operator==(const ShapeMask&) const = default;
};

/// Item id -> the mask of the unrotated piece. An item without an entry counts as its full box.
using ItemMaskMap = std::map<std::string, ShapeMask>;

/// The mask to make for one item: the raster it is drawn from (items may share one) and the
/// unrotated size it is stretched over.
struct MaskRequest {
  std::string itemId;
  const image::RgbaImage* raster = nullptr;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
};

/// The masks of the requests with `mask_from_rgba`, in parallel, each distinct raster and size
/// sampled once however many items ask for it. Of two requests for one item the first stands.
ItemMaskMap make_item_masks(const std::vector<MaskRequest>& requests, std::int64_t cellUm);

/// A mask of `cols` x `rows` cells, all occupied.
ShapeMask full_mask(std::uint64_t cols, std::uint64_t rows);

/// The mask of a raster stretched over `wUm` x `hUm` with square cells of `cellUm` (at least 1): a
/// cell is occupied when any pixel of its block has alpha above 12.
ShapeMask mask_from_rgba(const image::RgbaImage& raster, std::int64_t wUm, std::int64_t hUm,
                         std::int64_t cellUm);

/// The exact quarter turn (clockwise with y downwards) and half turn.
ShapeMask rotate_mask_90(const ShapeMask& mask);
ShapeMask rotate_mask_180(const ShapeMask& mask);

/// Turns a mask clockwise by `deg` about its centre; whole quarter turns take the exact paths,
/// every other angle is resampled with 16 points per new cell.
ShapeMask rotate_mask(const ShapeMask& mask, double deg);

/// The mask turned by a whole angle: exact for 0, 90, 180 and 270, resampled otherwise.
ShapeMask rotated_variant_mask(const ShapeMask& mask, std::uint16_t deg);

/// Dilation towards the right by `gx` and downwards by `gy` cells; the mask grows by as much.
ShapeMask grow_mask(const ShapeMask& mask, std::uint64_t gx, std::uint64_t gy);

}  // namespace tq::shape
