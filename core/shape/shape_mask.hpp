#pragma once
// Shape masks: the occupancy grids that true-shape nesting and the overlap check work on. This
// module owns the mask record, its construction from an RGBA raster, its turns and its growth by
// the gutter, the sheet grid of the raster nester, the overlap check and the true-shape nesters.
// It knows the job records and the RGBA raster, nothing of files, the shell or the application.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/image/rgba_image.hpp"

namespace tq::shape {

/// Where the ink of an occupied cell lies inside the cell, in 256ths of its side: x from `x0` up to
/// `x1m` + 1, y from `y0` up to `y1m` + 1 (a bound: the ink may fill less of it).
struct CellInk {
  std::uint8_t x0 = 0;
  std::uint8_t y0 = 0;
  std::uint8_t x1m = 255;
  std::uint8_t y1m = 255;
  bool operator==(const CellInk&) const = default;
};

/// One piece in one orientation: `cols` x `rows` cells, row-major, 1 = occupied, 0 = free. Cell
/// (c, r) covers [c * cell, (c + 1) * cell) x [r * cell, (r + 1) * cell) from the top-left corner of
/// the piece's box; the cell size is passed to every operation, it is not stored here. A mask made
/// from artwork also keeps the piece's printed size it was made for and, per cell, where in the
/// cell the ink lies, so that it can be turned without losing ink; a mask without them (`wUm` 0)
/// stands for a piece whose ink fills its occupied cells, as far as the piece's box reaches.
struct ShapeMask {
  std::vector<std::uint8_t> cells;
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
  std::int64_t wUm = 0;        // the printed size the cells were made for; 0: not known
  std::int64_t hUm = 0;
  std::vector<CellInk> ink = {};  // per cell, or empty: the ink fills every occupied cell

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

/// The mask of a raster printed over `wUm` x `hUm` with square cells of `cellUm` (at least 1):
/// ceil(wUm / cellUm) x ceil(hUm / cellUm) cells, and a cell is occupied when a pixel with alpha
/// above 12 is printed on it, each pixel covering its share of the printed size (not of the cells).
/// A size of 0 or less in either direction gives one cell there, read from the whole raster.
ShapeMask mask_from_rgba(const image::RgbaImage& raster, std::int64_t wUm, std::int64_t hUm,
                         std::int64_t cellUm);

/// The exact quarter turn (clockwise with y downwards) and half turn.
ShapeMask rotate_mask_90(const ShapeMask& mask);
ShapeMask rotate_mask_180(const ShapeMask& mask);

/// Turns a mask clockwise by `deg` about its centre; whole quarter turns take the exact paths.
/// Every other angle sets each new cell that a turned occupied cell covers, however little.
ShapeMask rotate_mask(const ShapeMask& mask, double deg);

/// The mask turned by a whole angle: exact for 0, 90, 180 and 270, `rotate_mask` otherwise.
ShapeMask rotated_variant_mask(const ShapeMask& mask, std::uint16_t deg);

/// The mask of a piece as the print lays it: the artwork at `pieceWUm` x `pieceHUm`, turned
/// clockwise by `deg` about the centre of its `boxWUm` x `boxHUm` box, cells from the box's top-left
/// corner; every cell the ink may touch is occupied, at a free angle also within the print's
/// tolerance of the drawn size (`job::stretch_tolerance_um`). `mask` is the piece's mask unturned
/// (made for its own printed size, else taken as made for this piece). The result has the cells of
/// the box, ceil(box / cell) each way, and no ink record. Where the piece is whole cells and the
/// turn a quarter turn this is `rotated_variant_mask`.
ShapeMask placed_mask(const ShapeMask& mask, std::int64_t cellUm, std::int64_t pieceWUm, std::int64_t pieceHUm,
                      std::uint16_t deg, std::int64_t boxWUm, std::int64_t boxHUm);

/// `placed_mask` of one piece at many turns, on one thread: the piece's ink is read out of its
/// mask once. `mask` must outlive it.
class PlacedMasks {
 public:
  PlacedMasks(const ShapeMask& mask, std::int64_t cellUm, std::int64_t pieceWUm, std::int64_t pieceHUm);
  ShapeMask at(std::uint16_t deg, std::int64_t boxWUm, std::int64_t boxHUm) const;

  /// A rectangle of the piece's ink, unturned, in micrometres from the piece's corner.
  struct Rect {
    double x0, y0, x1, y1;
  };

 private:
  const ShapeMask& mask_;
  std::int64_t cell_;
  std::int64_t pieceW_;
  std::int64_t pieceH_;
  mutable std::optional<std::vector<Rect>> rects_;  // the ink, made on the first turn that needs it
};

/// The unturned size of a piece placed (or to be placed) in a `wUm` x `hUm` box at `rotationDeg`:
/// the box at quarter turns (sides swapped at 90 and 270); at other angles the size whose turned
/// box spans the width, in the proportions of the item's mask (its printed size when it has one,
/// else its cells), or square without a mask.
struct PieceSize {
  std::int64_t w = 0;
  std::int64_t h = 0;
};
PieceSize unturned_piece_size(std::int64_t wUm, std::int64_t hUm, std::uint16_t rotationDeg, const ShapeMask* mask);

/// Dilation towards the right by `gx` and downwards by `gy` cells; the mask grows by as much.
ShapeMask grow_mask(const ShapeMask& mask, std::uint64_t gx, std::uint64_t gy);

}  // namespace tq::shape
