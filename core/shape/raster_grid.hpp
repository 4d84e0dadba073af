#pragma once
// The working records of the raster nester: the sheet grid with its first-free-row cursor, the
// bit-packed masks it is scanned with, and the list of a piece's orientations.

#include <cstdint>
#include <vector>

#include "core/shape/shape_mask.hpp"

namespace tq::shape {

/// A mask packed one bit per cell, 64 cells per word, each row starting on a new word. Only for
/// scanning and stamping; `ShapeMask` stays the record every operation takes and returns.
struct PackedMask {
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
  std::uint64_t wordsPerRow = 0;
  std::vector<std::uint64_t> words;       // rows * wordsPerRow
  std::vector<std::uint32_t> firstWord;   // per row: first word holding a set bit
  std::vector<std::uint32_t> endWord;     // per row: one past the last such word (0: empty row)
};

PackedMask pack_mask(const ShapeMask& mask);

/// One sheet of the raster nester, one bit per cell. Rows at or past `allocatedRows()` have never
/// been stamped and are free; an open roll of 65536 rows therefore holds only the rows in use.
struct RasterGrid {
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
  std::uint64_t firstFreeRow = 0;  // every row above is completely occupied
  std::uint64_t wordsPerRow = 0;
  std::vector<std::uint64_t> bits;
  // The longest run of free cells of each row, as the leaves of a max tree (leaf i at
  // `roomLeaves` + i) over a power of two of rows at least the allocated ones; rows past the
  // allocated ones count as wholly free.
  std::vector<std::uint64_t> room;
  std::uint64_t roomLeaves = 0;
  // Per allocated row and level k (2^k <= cols): bit c set when the 2^k cells from c on are all
  // free (cells past the right edge count as free); `windowLevels` levels of `wordsPerRow` words.
  std::vector<std::uint64_t> windows;
  std::uint64_t windowLevels = 0;

  std::uint64_t longestFree(std::uint64_t r) const { return r < roomLeaves ? room[roomLeaves + r] : cols; }

  std::uint64_t allocatedRows() const { return wordsPerRow == 0 ? 0 : bits.size() / wordsPerRow; }
  bool at(std::uint64_t c, std::uint64_t r) const {
    if (r >= allocatedRows()) return false;
    return (bits[r * wordsPerRow + c / 64] >> (c % 64) & 1U) != 0;
  }
};

/// An empty grid of `cols` x `rows` cells.
RasterGrid make_raster_grid(std::uint64_t cols, std::uint64_t rows);

/// Sets the occupied cells of `mask` at (col, row), dropping what hangs over the right or bottom
/// edge, then advances the first free row past completely occupied rows. Requires col < cols and
/// row < rows.
void stamp_mask(RasterGrid& grid, const ShapeMask& mask, std::uint64_t col, std::uint64_t row);
void stamp_packed(RasterGrid& grid, const PackedMask& mask, std::uint64_t col, std::uint64_t row);

/// Whether `mask` at (col, row), clipped to the grid, meets no occupied grid cell.
bool packed_fits(const RasterGrid& grid, const PackedMask& mask, std::uint64_t col, std::uint64_t row);

/// Sets the cells of the rectangle of `nc` x `nr` cells at (col, row), clipped to the grid, then
/// advances the first free row like `stamp_mask`.
void stamp_rect(RasterGrid& grid, std::uint64_t col, std::uint64_t row, std::uint64_t nc, std::uint64_t nr);

/// A run of occupied cells in one row of a mask.
struct MaskRun {
  std::uint32_t row = 0;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

/// One orientation of one piece in the raster nester.
struct MaskVariant {
  ShapeMask mask;  // turned, then grown by the gutter cells
  std::uint64_t shapeCols = 0;  // of the turned mask before growing
  std::uint64_t shapeRows = 0;
  std::int64_t boxWUm = 0;  // bounding box of the piece at this angle
  std::uint16_t angleDeg = 0;
  std::int64_t boxHUm = 0;
  PackedMask packed;  // `mask`, packed for the scans
  // Per row of `mask`: the free run a grid row needs for the row's occupied cells at any column
  // the piece may stand at (what may hang over the right edge is not counted); and the rows that
  // need any, the most demanding first.
  std::vector<std::uint64_t> needFree;
  std::vector<std::uint32_t> needOrder;
  std::vector<MaskRun> runs;  // every run of `mask`, the longest first
};

/// Working words of `first_fit_in_row`; one per nesting run, reused from call to call.
struct RowScratch {
  std::vector<std::uint64_t> fits;
};

/// The first column in [from, last] at which the variant's grown mask at `row`, clipped to the
/// grid, meets no occupied grid cell; `UINT64_MAX` when there is none. `last` is at most the grid's
/// columns less the variant's shape columns. All columns of the row are tested at once, 64 to a
/// word.
std::uint64_t first_fit_in_row(const RasterGrid& grid, const MaskVariant& variant, std::uint64_t row,
                               std::uint64_t from, std::uint64_t last, RowScratch& scratch);

/// The first grid row at or after `row` whose longest free run is at least `need` long.
std::uint64_t next_row_with_room(const RasterGrid& grid, std::uint64_t row, std::uint64_t need);

/// The first row at or after `row` at which every grid row under the variant has a free run as
/// long as the variant's row on it needs; the variant fits at no column of the rows skipped.
std::uint64_t next_roomy_row(const RasterGrid& grid, const MaskVariant& variant, std::uint64_t row);

/// The variant of a turned mask, grown by (gx, gy), without any comparison.
MaskVariant make_mask_variant(std::uint64_t gx, std::uint64_t gy, const ShapeMask& turned,
                              std::uint16_t angleDeg, std::int64_t boxWUm, std::int64_t boxHUm);

/// Grows `turned` and appends it unless a variant with the same box and the same grown cells is
/// already in the list.
void add_mask_variant(std::vector<MaskVariant>& variants, std::uint64_t gx, std::uint64_t gy,
                      const ShapeMask& turned, std::uint16_t angleDeg, std::int64_t boxWUm,
                      std::int64_t boxHUm);

/// Per variant, the index of the first row of its grown mask with an occupied cell (its row count
/// when there is none).
std::vector<std::uint64_t> leading_empty_rows(const std::vector<MaskVariant>& variants);

}  // namespace tq::shape
