#include "core/shape/raster_grid.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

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

// Word i of the `n` words at `bits` shifted towards lower columns by `by`; words past the end read
// as all ones.
std::uint64_t shifted_word(const std::uint64_t* bits, std::size_t n, std::size_t i, std::uint64_t by) {
  const std::size_t q = i + by / 64;
  const std::uint64_t s = by % 64;
  const std::uint64_t lo = q < n ? bits[q] : ~std::uint64_t{0};
  if (s == 0) return lo;
  const std::uint64_t hi = q + 1 < n ? bits[q + 1] : ~std::uint64_t{0};
  return (lo >> s) | (hi << (64 - s));
}

// The first cell at or after `from` whose bit is `occupied`, or `cols` when there is none.
std::uint64_t next_cell(const std::uint64_t* w, std::uint64_t wpr, std::uint64_t cols, std::uint64_t from,
                        bool occupied) {
  if (from >= cols) return cols;
  std::uint64_t i = from / 64;
  std::uint64_t bits = (occupied ? w[i] : ~w[i]) & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++i >= wpr) return cols;
    bits = occupied ? w[i] : ~w[i];
  }
  return std::min(cols, i * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits)));
}

std::uint64_t longest_free_run(const RasterGrid& grid, std::uint64_t r) {
  const std::uint64_t* w = grid.bits.data() + r * grid.wordsPerRow;
  std::uint64_t best = 0;
  for (std::uint64_t pos = 0; pos < grid.cols && best < grid.cols - pos;) {
    const std::uint64_t s = next_cell(w, grid.wordsPerRow, grid.cols, pos, false);
    if (s >= grid.cols) break;
    const std::uint64_t e = next_cell(w, grid.wordsPerRow, grid.cols, s, true);
    best = std::max(best, e - s);
    pos = e;
  }
  return best;
}

// Grows the grid to `rows` allocated rows (free) when it has fewer; the room tree doubles as needed.
void allocate_rows(RasterGrid& grid, std::uint64_t rows) {
  if (grid.allocatedRows() >= rows) return;
  grid.bits.resize(rows * grid.wordsPerRow, 0);
  grid.windows.resize(rows * grid.windowLevels * grid.wordsPerRow, ~std::uint64_t{0});
  if (rows <= grid.roomLeaves) return;
  std::uint64_t leaves = std::max<std::uint64_t>(grid.roomLeaves, 64);
  while (leaves < rows) leaves *= 2;
  std::vector<std::uint64_t> room(2 * leaves, grid.cols);
  for (std::uint64_t r = 0; r < grid.roomLeaves; ++r) room[leaves + r] = grid.room[grid.roomLeaves + r];
  for (std::uint64_t i = leaves - 1; i >= 1; --i) room[i] = std::max(room[2 * i], room[2 * i + 1]);
  grid.room = std::move(room);
  grid.roomLeaves = leaves;
}

// After rows [from, to) were stamped: their free runs, then the first free row.
void rows_stamped(RasterGrid& grid, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t wpr = grid.wordsPerRow;
  for (std::uint64_t r = from; r < to; ++r) {
    // Free windows: level 0 the free cells (past the grid free too), level k + 1 the AND of level k
    // and level k shifted by 2^k.
    std::uint64_t* w = grid.windows.data() + r * grid.windowLevels * wpr;
    const std::uint64_t* g = grid.bits.data() + r * wpr;
    for (std::uint64_t i = 0; i < wpr; ++i) w[i] = ~g[i];
    for (std::uint64_t k = 0; k + 1 < grid.windowLevels; ++k) {
      const std::uint64_t* lo = w + k * wpr;
      std::uint64_t* hi = w + (k + 1) * wpr;
      for (std::uint64_t i = 0; i < wpr; ++i) hi[i] = lo[i] & shifted_word(lo, wpr, i, std::uint64_t{1} << k);
    }
    std::uint64_t i = grid.roomLeaves + r;
    grid.room[i] = longest_free_run(grid, r);
    for (i /= 2; i >= 1; i /= 2) {
      const std::uint64_t m = std::max(grid.room[2 * i], grid.room[2 * i + 1]);
      if (grid.room[i] == m) break;
      grid.room[i] = m;
    }
  }
  while (grid.firstFreeRow < grid.rows && row_full(grid, grid.firstFreeRow)) ++grid.firstFreeRow;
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
  for (std::uint64_t y = 0; y < mask.rows; ++y) {
    std::uint64_t* w = p.words.data() + y * p.wordsPerRow;
    const std::uint8_t* c = mask.cells.data() + y * mask.cols;
    // Eight cells at a time: the high bit of each non-zero byte, gathered into the byte's place.
    std::uint64_t x = 0;
    for (; std::endian::native == std::endian::little && x + 8 <= mask.cols; x += 8) {
      std::uint64_t v = 0;
      std::memcpy(&v, c + x, 8);
      if (v == 0) continue;
      const std::uint64_t high = (((v & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | v) & 0x8080808080808080ULL;
      w[x / 64] |= (((high >> 7) * 0x0102040810204080ULL) >> 56) << (x % 64);
    }
    for (; x < mask.cols; ++x) {
      if (c[x] != 0) w[x / 64] |= std::uint64_t{1} << (x % 64);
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
  while (g.windowLevels < 63 && (std::uint64_t{1} << g.windowLevels) <= std::max<std::uint64_t>(cols, 1)) ++g.windowLevels;
  return g;
}

void stamp_rect(RasterGrid& grid, std::uint64_t col, std::uint64_t row, std::uint64_t nc, std::uint64_t nr) {
  if (col >= grid.cols || row >= grid.rows) return;
  nc = std::min(nc, grid.cols - col);
  nr = std::min(nr, grid.rows - row);
  const std::uint64_t wpr = grid.wordsPerRow;
  allocate_rows(grid, row + nr);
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
  rows_stamped(grid, row, row + nr);
}

void stamp_packed(RasterGrid& grid, const PackedMask& mask, std::uint64_t col, std::uint64_t row) {
  if (col >= grid.cols || row >= grid.rows) return;
  const std::uint64_t nrows = std::min(grid.rows - row, mask.rows);
  const std::uint64_t wpr = grid.wordsPerRow;
  allocate_rows(grid, row + nrows);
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
  rows_stamped(grid, row, row + nrows);
}

bool packed_fits(const RasterGrid& grid, const PackedMask& mask, std::uint64_t col, std::uint64_t row) {
  if (col >= grid.cols || row >= grid.rows) return true;
  const std::uint64_t nrows = std::min({grid.rows - row, mask.rows, grid.allocatedRows() > row ? grid.allocatedRows() - row : 0});
  const std::uint64_t wpr = grid.wordsPerRow;
  const std::uint64_t s = col % 64;
  const std::uint64_t o = col / 64;
  const std::uint64_t lastMask = last_word_mask(grid.cols);
  const auto meets = [&](const std::uint64_t* g, std::uint64_t gw, std::uint64_t bits) {
    if (gw >= wpr) return false;
    return (g[gw] & (gw + 1 == wpr ? bits & lastMask : bits)) != 0;
  };
  for (std::uint64_t y = 0; y < nrows; ++y) {
    const std::uint64_t end = mask.endWord[y];
    if (end == 0) continue;
    const std::uint64_t* m = mask.words.data() + y * mask.wordsPerRow;
    const std::uint64_t* g = grid.bits.data() + (row + y) * wpr;
    for (std::uint64_t j = mask.firstWord[y]; j < end; ++j) {
      if (meets(g, o + j, m[j] << s)) return false;
      if (s != 0 && meets(g, o + j + 1, m[j] >> (64 - s))) return false;
    }
  }
  return true;
}

void stamp_mask(RasterGrid& grid, const ShapeMask& mask, std::uint64_t col, std::uint64_t row) {
  stamp_packed(grid, pack_mask(mask), col, row);
}

MaskVariant make_mask_variant(std::uint64_t gx, std::uint64_t gy, const ShapeMask& turned,
                              std::uint16_t angleDeg, std::int64_t boxWUm, std::int64_t boxHUm) {
  MaskVariant v;
  // Only the cells: a mask's ink record is not read here.
  v.mask = gx == 0 && gy == 0 ? ShapeMask{turned.cells, turned.cols, turned.rows} : grow_mask(turned, gx, gy);
  v.shapeCols = turned.cols;
  v.shapeRows = turned.rows;
  v.boxWUm = boxWUm;
  v.angleDeg = angleDeg;
  v.boxHUm = boxHUm;
  v.packed = pack_mask(v.mask);
  for (std::uint64_t y = 0; y < v.mask.rows; ++y) {
    const std::uint8_t* c = v.mask.cells.data() + y * v.mask.cols;
    for (std::uint64_t x = 0; x < v.mask.cols;) {
      if (c[x] == 0) {
        ++x;
        continue;
      }
      const std::uint64_t a = x;
      while (x < v.mask.cols && c[x] != 0) ++x;
      v.runs.push_back({static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(x - a)});
    }
  }
  // A run of row y starting at column a stands at columns c + a on, with c up to the grid's columns
  // less the shape's: the part inside the grid is at least min(length, shape cols - a) long.
  v.needFree.assign(v.mask.rows, 0);
  for (const MaskRun& run : v.runs) {
    if (run.start >= v.shapeCols) continue;
    const std::uint64_t need = std::min<std::uint64_t>(run.length, v.shapeCols - run.start);
    v.needFree[run.row] = std::max(v.needFree[run.row], need);
  }
  for (std::uint64_t y = 0; y < v.mask.rows; ++y) {
    if (v.needFree[y] > 0) v.needOrder.push_back(static_cast<std::uint32_t>(y));
  }
  std::stable_sort(v.needOrder.begin(), v.needOrder.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return v.needFree[a] > v.needFree[b]; });
  std::stable_sort(v.runs.begin(), v.runs.end(), [](const MaskRun& a, const MaskRun& b) { return a.length > b.length; });
  return v;
}


std::uint64_t first_fit_in_row(const RasterGrid& grid, const MaskVariant& variant, std::uint64_t row,
                               std::uint64_t from, std::uint64_t last, RowScratch& scratch) {
  if (from > last) return UINT64_MAX;
  // Bit c of `fits`: the variant may stand at column c. A run of length L starting at column a
  // of the mask is free at c when bit c + a of the row's free window of length L is set; that
  // window is the AND of windows of a power of two p <= L at offsets 0, p, 2p, ... and L - p.
  std::vector<std::uint64_t>& fits = scratch.fits;
  const std::size_t fitWords = last / 64 + 1;
  fits.assign(fitWords, ~std::uint64_t{0});
  for (std::size_t i = 0; i < from / 64; ++i) fits[i] = 0;
  fits[from / 64] &= ~std::uint64_t{0} << (from % 64);
  if ((last + 1) % 64 != 0) fits[fitWords - 1] &= (std::uint64_t{1} << ((last + 1) % 64)) - 1;
  const std::uint64_t limit = std::min(grid.rows, grid.allocatedRows());
  const std::uint64_t wpr = grid.wordsPerRow;
  for (const MaskRun& run : variant.runs) {
    const std::uint64_t r = row + run.row;
    if (r >= limit) continue;  // clipped at the bottom, or never stamped
    std::uint64_t level = 0;
    while (level + 1 < grid.windowLevels && (std::uint64_t{2} << level) <= run.length) ++level;
    const std::uint64_t p = std::uint64_t{1} << level;
    const std::uint64_t* w = grid.windows.data() + (r * grid.windowLevels + level) * wpr;
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < fitWords; ++i) {
      std::uint64_t f = fits[i] & shifted_word(w, wpr, i, run.start + run.length - p);
      for (std::uint64_t off = 0; off + p < run.length && f != 0; off += p) f &= shifted_word(w, wpr, i, run.start + off);
      fits[i] = f;
      any |= f;
    }
    if (any == 0) return UINT64_MAX;
  }
  for (std::size_t i = 0; i < fitWords; ++i) {
    if (fits[i] != 0) return i * 64 + static_cast<std::uint64_t>(__builtin_ctzll(fits[i]));
  }
  return UINT64_MAX;
}

std::uint64_t next_row_with_room(const RasterGrid& grid, std::uint64_t row, std::uint64_t need) {
  if (row >= grid.roomLeaves) return row;
  const std::vector<std::uint64_t>& t = grid.room;
  std::uint64_t i = grid.roomLeaves + row;
  while (t[i] < need) {
    while ((i & 1) != 0) i /= 2;  // up while a right child
    if (i == 0) return grid.roomLeaves;  // nothing to the right in the tree: the free rows after it
    ++i;
  }
  while (i < grid.roomLeaves) i = t[2 * i] >= need ? 2 * i : 2 * i + 1;
  return i - grid.roomLeaves;
}

std::uint64_t next_roomy_row(const RasterGrid& grid, const MaskVariant& variant, std::uint64_t row) {
  for (bool moved = true; moved;) {
    moved = false;
    for (const std::uint32_t y : variant.needOrder) {
      const std::uint64_t r = row + y;
      if (r >= grid.rows) continue;  // clipped at the bottom
      const std::uint64_t need = variant.needFree[y];
      if (grid.longestFree(r) >= need) continue;
      row = std::min(next_row_with_room(grid, r, need), grid.rows) - y;
      moved = true;
      break;
    }
  }
  return row;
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
