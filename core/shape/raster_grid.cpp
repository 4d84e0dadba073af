#include "core/shape/raster_grid.hpp"

#include <algorithm>

namespace tq::shape {
namespace {

std::uint64_t words_for(std::uint64_t cols) { return (cols + 63) / 64; }

// The bits of the last word of a grid row that lie inside the grid.
std::uint64_t last_word_mask(std::uint64_t cols) {
  const std::uint64_t rem = cols % 64;
  return rem == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << rem) - 1;
}

bool row_full(const RasterGrid& grid, std::uint64_t r) {
  if (r >= grid.allocatedRows() || grid.wordsPerRow == 0) return false;
  const std::uint64_t* w = grid.bits.data() + r * grid.wordsPerRow;
  for (std::uint64_t i = 0; i + 1 < grid.wordsPerRow; ++i) {
    if (w[i] != ~std::uint64_t{0}) return false;
  }
  const std::uint64_t last = last_word_mask(grid.cols);
  return (w[grid.wordsPerRow - 1] & last) == last;
}

}  // namespace

PackedMask pack_mask(const ShapeMask& mask) {
  PackedMask p;
  p.cols = mask.cols;
  p.rows = mask.rows;
  p.wordsPerRow = words_for(mask.cols);
  p.words.assign(p.rows * p.wordsPerRow, 0);
  p.firstWord.assign(p.rows, 0);
  p.endWord.assign(p.rows, 0);
  p.runStart.assign(p.rows, 0);
  p.runLen.assign(p.rows, 0);
  for (std::uint64_t y = 0; y < mask.rows; ++y) {
    std::uint64_t* w = p.words.data() + y * p.wordsPerRow;
    const std::uint8_t* c = mask.cells.data() + y * mask.cols;
    std::uint64_t run = 0;
    for (std::uint64_t x = 0; x < mask.cols; ++x) {
      if (c[x] == 0) {
        run = 0;
        continue;
      }
      w[x / 64] |= std::uint64_t{1} << (x % 64);
      if (++run > p.runLen[y]) {
        p.runLen[y] = run;
        p.runStart[y] = x + 1 - run;
      }
    }
    std::uint64_t first = p.wordsPerRow;
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < p.wordsPerRow; ++i) {
      if (w[i] != 0) {
        first = std::min(first, i);
        end = i + 1;
      }
    }
    p.firstWord[y] = static_cast<std::uint32_t>(end == 0 ? 0 : first);
    p.endWord[y] = static_cast<std::uint32_t>(end);
  }
  return p;
}

RasterGrid make_raster_grid(std::uint64_t cols, std::uint64_t rows) {
  RasterGrid g;
  g.cols = cols;
  g.rows = rows;
  g.wordsPerRow = words_for(cols);
  return g;
}

bool mask_fits(const RasterGrid& grid, const PackedMask& mask, std::uint64_t col, std::uint64_t row) {
  return first_conflict_row(grid, mask, col, row) == mask.rows;
}

std::uint64_t first_conflict_row(const RasterGrid& grid, const PackedMask& mask, std::uint64_t col,
                                 std::uint64_t row) {
  const std::uint64_t s = col % 64;
  const std::uint64_t o = col / 64;
  const std::uint64_t wpr = grid.wordsPerRow;
  const std::uint64_t limit = std::min(grid.rows, grid.allocatedRows());
  for (std::uint64_t y = 0; y < mask.rows; ++y) {
    const std::uint64_t gr = row + y;
    if (gr >= limit) break;  // clipped at the bottom, or rows never stamped
    const std::uint64_t end = mask.endWord[y];
    if (end == 0) continue;
    const std::uint64_t* m = mask.words.data() + y * mask.wordsPerRow;
    const std::uint64_t* g = grid.bits.data() + gr * wpr;
    for (std::uint64_t j = mask.firstWord[y]; j < end; ++j) {
      const std::uint64_t gw = o + j;
      if (gw >= wpr) break;
      if ((g[gw] & (m[j] << s)) != 0) return y;
      if (s != 0 && gw + 1 < wpr && (g[gw + 1] & (m[j] >> (64 - s))) != 0) return y;
    }
  }
  return mask.rows;
}

std::uint64_t last_occupied(const RasterGrid& grid, std::uint64_t row, std::uint64_t from, std::uint64_t to) {
  to = std::min(to, grid.cols);
  if (from >= to || row >= grid.allocatedRows()) return UINT64_MAX;
  const std::uint64_t* g = grid.bits.data() + row * grid.wordsPerRow;
  std::uint64_t w = (to - 1) / 64;
  const std::uint64_t firstWord = from / 64;
  while (true) {
    std::uint64_t bits = g[w];
    if (w == (to - 1) / 64 && (to % 64) != 0) bits &= (std::uint64_t{1} << (to % 64)) - 1;
    if (w == firstWord) bits &= ~std::uint64_t{0} << (from % 64);
    if (bits != 0) return w * 64 + 63 - static_cast<std::uint64_t>(__builtin_clzll(bits));
    if (w == firstWord) return UINT64_MAX;
    --w;
  }
}

void stamp_rect(RasterGrid& grid, std::uint64_t col, std::uint64_t row, std::uint64_t nc, std::uint64_t nr) {
  if (col >= grid.cols || row >= grid.rows) return;
  nc = std::min(nc, grid.cols - col);
  nr = std::min(nr, grid.rows - row);
  const std::uint64_t wpr = grid.wordsPerRow;
  if (grid.allocatedRows() < row + nr) grid.bits.resize((row + nr) * wpr, 0);
  for (std::uint64_t y = row; y < row + nr; ++y) {
    std::uint64_t* g = grid.bits.data() + y * wpr;
    for (std::uint64_t c = col; c < col + nc;) {
      const std::uint64_t bit = c % 64;
      const std::uint64_t take = std::min<std::uint64_t>(64 - bit, col + nc - c);
      const std::uint64_t ones = take == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << take) - 1) << bit;
      g[c / 64] |= ones;
      c += take;
    }
  }
  while (grid.firstFreeRow < grid.rows && row_full(grid, grid.firstFreeRow)) ++grid.firstFreeRow;
}

void stamp_packed(RasterGrid& grid, const PackedMask& mask, std::uint64_t col, std::uint64_t row) {
  if (col >= grid.cols || row >= grid.rows) return;
  const std::uint64_t nrows = std::min(grid.rows - row, mask.rows);
  const std::uint64_t wpr = grid.wordsPerRow;
  if (grid.allocatedRows() < row + nrows) grid.bits.resize((row + nrows) * wpr, 0);
  const std::uint64_t s = col % 64;
  const std::uint64_t o = col / 64;
  const std::uint64_t lastMask = last_word_mask(grid.cols);
  auto put = [&](std::uint64_t* g, std::uint64_t gw, std::uint64_t bits) {
    if (gw >= wpr) return;
    g[gw] |= gw + 1 == wpr ? bits & lastMask : bits;
  };
  for (std::uint64_t y = 0; y < nrows; ++y) {
    const std::uint64_t end = mask.endWord[y];
    if (end == 0) continue;
    const std::uint64_t* m = mask.words.data() + y * mask.wordsPerRow;
    std::uint64_t* g = grid.bits.data() + (row + y) * wpr;
    for (std::uint64_t j = mask.firstWord[y]; j < end; ++j) {
      put(g, o + j, m[j] << s);
      if (s != 0) put(g, o + j + 1, m[j] >> (64 - s));
    }
  }
  while (grid.firstFreeRow < grid.rows && row_full(grid, grid.firstFreeRow)) ++grid.firstFreeRow;
}

void stamp_mask(RasterGrid& grid, const ShapeMask& mask, std::uint64_t col, std::uint64_t row) {
  stamp_packed(grid, pack_mask(mask), col, row);
}

MaskVariant make_mask_variant(std::uint64_t gx, std::uint64_t gy, const ShapeMask& turned,
                              std::uint16_t angleDeg, std::int64_t boxWUm, std::int64_t boxHUm) {
  MaskVariant v;
  v.mask = grow_mask(turned, gx, gy);
  v.shapeCols = turned.cols;
  v.shapeRows = turned.rows;
  v.boxWUm = boxWUm;
  v.angleDeg = angleDeg;
  v.boxHUm = boxHUm;
  v.packed = pack_mask(v.mask);
  return v;
}

void add_mask_variant(std::vector<MaskVariant>& variants, std::uint64_t gx, std::uint64_t gy,
                      const ShapeMask& turned, std::uint16_t angleDeg, std::int64_t boxWUm,
                      std::int64_t boxHUm) {
  MaskVariant v = make_mask_variant(gx, gy, turned, angleDeg, boxWUm, boxHUm);
  for (const MaskVariant& e : variants) {
    if (e.boxWUm == boxWUm && e.boxHUm == boxHUm && e.mask.cells == v.mask.cells) return;
  }
  variants.push_back(std::move(v));
}

std::vector<std::uint64_t> leading_empty_rows(const std::vector<MaskVariant>& variants) {
  std::vector<std::uint64_t> out;
  out.reserve(variants.size());
  for (const MaskVariant& v : variants) {
    std::uint64_t r = 0;
    while (r < v.packed.rows && v.packed.endWord[r] == 0) ++r;
    out.push_back(r);
  }
  return out;
}

}  // namespace tq::shape
