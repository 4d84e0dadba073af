#include "core/shape/shape_mask.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <tuple>

#include <tbb/parallel_for.h>

#include "core/job/item_size.hpp"
#include "core/nest/arith.hpp"

namespace tq::shape {
namespace {

using nest::i128;

// The half-open range [lo, hi) of source pixels that cell `i` reads: the pixels whose printed span
// meets the cell's. `px` pixels are printed over `sizeUm` (a size of 0 or less: the one cell reads
// every pixel). Neighbouring blocks may share a pixel, and every block holds at least one.
struct Span {
  std::uint64_t lo;
  std::uint64_t hi;
};
// The sums below are exact in `I`: 64 bits where `fits_in_64` says so, else 128.
template <class I>
Span pixel_span_in(std::uint64_t px, std::int64_t sizeUm, std::int64_t cell, std::uint64_t i) {
  if (sizeUm <= 0) return {0, px};
  const I size = sizeUm;
  const I from = static_cast<I>(i) * cell * static_cast<I>(px);        // times the size: the cell's start
  const I to = static_cast<I>(i + 1) * cell * static_cast<I>(px);
  const auto lo = static_cast<std::uint64_t>(from / size);
  const auto hi = static_cast<std::uint64_t>((to + size - 1) / size);
  return {std::min(lo, px == 0 ? 0 : px - 1), std::min(px, hi)};
}

// Where pixel edge `p` (0 to px) is printed inside cell `i`, in 256ths of the cell: rounded down
// for a start, up for an end, and kept inside the cell.
template <class I>
std::uint32_t sub_cell_in(std::uint64_t p, std::uint64_t px, std::int64_t sizeUm, std::int64_t cell, std::uint64_t i,
                          bool end) {
  if (sizeUm <= 0) return end ? 256 : 0;
  const I den = static_cast<I>(cell) * static_cast<I>(px);
  const I num = 256 * (static_cast<I>(p) * sizeUm - static_cast<I>(i) * cell * static_cast<I>(px));
  I q = num >= 0 ? (end ? (num + den - 1) / den : num / den) : (end ? num / den : -((-num + den - 1) / den));
  q = std::clamp<I>(q, end ? 1 : 0, end ? 256 : 255);
  return static_cast<std::uint32_t>(q);
}

// True when the sums of `pixel_span_in` and `sub_cell_in` for `px` pixels printed over `sizeUm`
// in cells of `cell` stay well inside 64 bits, for every cell of that size.
bool fits_in_64(std::uint64_t px, std::int64_t sizeUm, std::int64_t cell) {
  const i128 bound = (256 * (static_cast<i128>(std::max<std::int64_t>(sizeUm, 0)) + cell) + 1) * (static_cast<i128>(px) + 1);
  return bound < (static_cast<i128>(1) << 62);
}

// One axis of a raster printed over `sizeUm` in `n` cells: per cell its span of pixels, and where
// a pixel edge lies inside a cell.
struct PixelAxis {
  std::uint64_t px;
  std::int64_t sizeUm;
  std::int64_t cell;
  bool narrow;
  std::vector<Span> spans;
  std::vector<std::uint32_t> spanStart;  // per cell, `sub_cell` of its span's ends
  std::vector<std::uint32_t> spanEnd;

  PixelAxis(std::uint64_t pixels, std::int64_t size, std::int64_t cellUm, std::uint64_t n)
      : px(pixels), sizeUm(size), cell(cellUm), narrow(fits_in_64(pixels, size, cellUm)) {
    spans.reserve(n);
    spanStart.reserve(n);
    spanEnd.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      spans.push_back(narrow ? pixel_span_in<std::int64_t>(px, sizeUm, cell, i) : pixel_span_in<i128>(px, sizeUm, cell, i));
      spanStart.push_back(compute(spans.back().lo, i, false));
      spanEnd.push_back(compute(spans.back().hi, i, true));
    }
  }
  std::uint32_t compute(std::uint64_t p, std::uint64_t i, bool end) const {
    return narrow ? sub_cell_in<std::int64_t>(p, px, sizeUm, cell, i, end) : sub_cell_in<i128>(p, px, sizeUm, cell, i, end);
  }
  std::uint32_t sub_cell(std::uint64_t p, std::uint64_t i, bool end) const {
    if (p == (end ? spans[i].hi : spans[i].lo)) return end ? spanEnd[i] : spanStart[i];
    return compute(p, i, end);
  }
};

std::uint64_t cell_count(std::int64_t um, std::int64_t cell) {
  const std::int64_t n = um > 0 ? um / cell + (um % cell != 0 ? 1 : 0) : 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 1));
}

std::uint64_t to_count(double v) {
  if (!(v > 0.0)) return 1;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(v), 1);
}

}  // namespace

using InkRect = PlacedMasks::Rect;

namespace {

// The ink of a mask as rectangles in a piece of `pieceW` x `pieceH`: each occupied cell's ink
// bound (the whole cell without a record), the mask's size scaled to the piece's, clipped to the
// piece; runs of cells whose ink meets across their shared side are one rectangle.
std::vector<InkRect> ink_rects(const ShapeMask& m, double cell, double pieceW, double pieceH) {
  const double sx = m.wUm > 0 ? pieceW / static_cast<double>(m.wUm) : 1.0;
  const double sy = m.hUm > 0 ? pieceH / static_cast<double>(m.hUm) : 1.0;
  const bool hasInk = m.ink.size() == m.cells.size();
  std::vector<InkRect> out;
  const double sub = cell / 256.0;
  for (std::uint64_t r = 0; r < m.rows; ++r) {
    std::uint64_t c = 0;
    while (c < m.cols) {
      const std::size_t i = r * m.cols + c;
      if (m.cells[i] == 0) {
        ++c;
        continue;
      }
      const CellInk first = hasInk ? m.ink[i] : CellInk{};
      const std::uint8_t* const line = m.cells.data() + r * m.cols;
      std::uint64_t last = c;
      CellInk end = first;
      if (!hasInk) {
        while (last + 1 < m.cols && line[last + 1] != 0) ++last;
      } else {
        const CellInk* const lineInk = m.ink.data() + r * m.cols;
        while (end.x1m == 255 && last + 1 < m.cols && line[last + 1] != 0) {
          const CellInk next = lineInk[last + 1];
          if (next.x0 != 0 || next.y0 != first.y0 || next.y1m != first.y1m) break;
          ++last;
          end = next;
        }
      }
      InkRect rect{(static_cast<double>(c) * cell + first.x0 * sub) * sx,
                   (static_cast<double>(r) * cell + first.y0 * sub) * sy,
                   (static_cast<double>(last) * cell + (end.x1m + 1) * sub) * sx,
                   (static_cast<double>(r) * cell + (first.y1m + 1) * sub) * sy};
      rect.x0 = std::max(rect.x0, 0.0);
      rect.y0 = std::max(rect.y0, 0.0);
      rect.x1 = std::min(rect.x1, pieceW);
      rect.y1 = std::min(rect.y1, pieceH);
      if (rect.x0 < rect.x1 && rect.y0 < rect.y1) out.push_back(rect);
      c = last + 1;
    }
  }
  return out;
}

// Below this a rectangle's edge that lands on a cell's side is taken to end there: the ink that
// reaches a millionth of a micrometre into a cell is rounding, not ink.
constexpr double kEdgeUm = 1e-6;

// The cells [first, last] of a span [lo, hi) of `cell` wide cells, clipped to [0, n); none when
// the span is empty there.
struct CellRange {
  std::int64_t first;
  std::int64_t last;
};
// (The floor of the start and the ceiling of the end, each clamped to [0, n], taken after the
// clamp: the same cells, without rounding calls.)
CellRange cells_of(double lo, double hi, double cell, std::uint64_t n) {
  const double top = static_cast<double>(n);
  const double a = std::clamp((lo + kEdgeUm) / cell, 0.0, top);
  const double b = std::clamp((hi - kEdgeUm) / cell, 0.0, top);
  auto last = static_cast<std::int64_t>(b);
  if (static_cast<double>(last) < b) ++last;
  return {static_cast<std::int64_t>(a), last - 1};
}

// Sets every cell of `out` that the rectangles, turned by θ (cos c, sin s; clockwise with y down)
// from the piece's centre (pcx, pcy) to the box's centre (bcx, bcy) and grown by `pad` each way,
// cover with any area. Each turned rectangle is convex: in a row of cells it covers exactly the
// cells between the least and the greatest x of its part in the row.
void cover_turned(const std::vector<InkRect>& rects, double c, double s, double pcx, double pcy, double bcx,
                  double bcy, double cell, double pad, ShapeMask& out) {
  if ((c == 0.0 || s == 0.0) && pad == 0.0) {
    // A quarter turn keeps every rectangle a rectangle: its cells are a block.
    for (const InkRect& r : rects) {
      const double ax = bcx + (r.x0 - pcx) * c - (r.y0 - pcy) * s;
      const double ay = bcy + (r.x0 - pcx) * s + (r.y0 - pcy) * c;
      const double bx = bcx + (r.x1 - pcx) * c - (r.y1 - pcy) * s;
      const double by = bcy + (r.x1 - pcx) * s + (r.y1 - pcy) * c;
      const CellRange xs = cells_of(std::min(ax, bx), std::max(ax, bx), cell, out.cols);
      const CellRange ys = cells_of(std::min(ay, by), std::max(ay, by), cell, out.rows);
      if (xs.first > xs.last || ys.first > ys.last) continue;
      // At 90° and 270° a rectangle of one row of cells spans one or two columns: those are set
      // cell by cell, a wider block row by row.
      const auto width = static_cast<std::uint64_t>(xs.last - xs.first + 1);
      std::uint8_t* const cells = out.cells.data();
      std::uint64_t at = static_cast<std::uint64_t>(ys.first) * out.cols + static_cast<std::uint64_t>(xs.first);
      const std::uint64_t stop = static_cast<std::uint64_t>(ys.last + 1) * out.cols + static_cast<std::uint64_t>(xs.first);
      if (width == 1) {
        for (; at != stop; at += out.cols) cells[at] = 1;
      } else if (width == 2) {
        for (; at != stop; at += out.cols) cells[at] = cells[at + 1] = 1;
      } else {
        for (; at != stop; at += out.cols) std::fill(cells + at, cells + at + width, std::uint8_t{1});
      }
    }
    return;
  }
  for (const InkRect& r : rects) {
    const double xs[4] = {r.x0, r.x1, r.x1, r.x0};
    const double ys[4] = {r.y0, r.y0, r.y1, r.y1};
    double px[4];
    double py[4];
    double ylo = 0;
    double yhi = 0;
    for (int k = 0; k < 4; ++k) {
      const double dx = xs[k] - pcx;
      const double dy = ys[k] - pcy;
      px[k] = bcx + dx * c - dy * s;
      py[k] = bcy + dx * s + dy * c;
      ylo = k == 0 ? py[k] : std::min(ylo, py[k]);
      yhi = k == 0 ? py[k] : std::max(yhi, py[k]);
    }
    const CellRange rowsCovered = cells_of(ylo - pad, yhi + pad, cell, out.rows);
    for (std::int64_t row = rowsCovered.first; row <= rowsCovered.last; ++row) {
      // The part of the quadrilateral in the row, grown by the pad: its x extent.
      const double b0 = std::max(static_cast<double>(row) * cell - pad, ylo);
      const double b1 = std::min(static_cast<double>(row + 1) * cell + pad, yhi);
      double xlo = std::numeric_limits<double>::infinity();
      double xhi = -std::numeric_limits<double>::infinity();
      for (int k = 0; k < 4; ++k) {
        const double ax = px[k], ay = py[k];
        const double bx = px[(k + 1) % 4], by = py[(k + 1) % 4];
        const double lo = std::min(ay, by);
        const double hi = std::max(ay, by);
        if (hi < b0 || lo > b1) continue;
        if (ay == by) {
          xlo = std::min({xlo, ax, bx});
          xhi = std::max({xhi, ax, bx});
          continue;
        }
        for (const double y : {std::clamp(b0, lo, hi), std::clamp(b1, lo, hi)}) {
          const double x = ax + (bx - ax) * (y - ay) / (by - ay);
          xlo = std::min(xlo, x);
          xhi = std::max(xhi, x);
        }
      }
      if (!(xlo <= xhi)) continue;
      const CellRange colsCovered = cells_of(xlo - pad, xhi + pad, cell, out.cols);
      std::uint8_t* line = out.cells.data() + static_cast<std::uint64_t>(row) * out.cols;
      for (std::int64_t col = colsCovered.first; col <= colsCovered.last; ++col) line[col] = 1;
    }
  }
}

std::int64_t round_sat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.223372036854775807e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::round(v));
}

}  // namespace

ShapeMask full_mask(std::uint64_t cols, std::uint64_t rows) {
  return ShapeMask{std::vector<std::uint8_t>(cols * rows, 1), cols, rows};
}

ShapeMask mask_from_rgba(const image::RgbaImage& raster, std::int64_t wUm, std::int64_t hUm,
                         std::int64_t cellUm) {
  const std::int64_t cell = std::max<std::int64_t>(cellUm, 1);
  ShapeMask out;
  out.cols = cell_count(wUm, cell);
  out.rows = cell_count(hUm, cell);
  out.cells.assign(out.cols * out.rows, 0);
  out.wUm = wUm > 0 && hUm > 0 ? wUm : 0;
  out.hUm = wUm > 0 && hUm > 0 ? hUm : 0;
  const std::uint64_t pw = raster.width;
  const std::uint64_t ph = raster.height;
  // A raster whose pixel buffer is shorter than its size claims reads as one without pixels.
  if (pw == 0 || ph == 0 || raster.pixels.size() < pw * ph * 4) return out;
  out.ink.assign(out.cells.size(), CellInk{});
  const PixelAxis xAxis(pw, wUm, cell, out.cols);
  const PixelAxis yAxis(ph, hUm, cell, out.rows);
  const std::uint8_t* pixels = raster.pixels.data();
  // The first inked pixel of row y in [from, to), else `to`; the last, else `none`. Four pixels of
  // alpha 0 are passed over at once.
  constexpr bool little = std::endian::native == std::endian::little;
  const auto clear4 = [&](const std::uint8_t* p) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0xFF000000FF000000ULL) == 0;
  };
  const auto first_inked = [&](std::uint64_t y, std::uint64_t from, std::uint64_t to) {
    const std::uint8_t* row = pixels + y * pw * 4;
    std::uint64_t x = from;
    while (little && x + 4 <= to && clear4(row + x * 4)) x += 4;
    for (; x < to; ++x) {
      if (row[x * 4 + 3] > 12) return x;
    }
    return to;
  };
  constexpr std::uint64_t none = UINT64_MAX;
  const auto last_inked = [&](std::uint64_t y, std::uint64_t from, std::uint64_t to) {
    const std::uint8_t* row = pixels + y * pw * 4;
    std::uint64_t x = to;
    while (little && x >= from + 4 && clear4(row + (x - 4) * 4)) x -= 4;
    for (; x > from; --x) {
      if (row[(x - 1) * 4 + 3] > 12) return x - 1;
    }
    return none;
  };
  for (std::uint64_t r = 0; r < out.rows; ++r) {
    const Span ys = yAxis.spans[r];
    for (std::uint64_t c = 0; c < out.cols; ++c) {
      const Span xs = xAxis.spans[c];
      // The inked pixels' bounds in the block: the first and the last inked row, then of the rows
      // between only the pixels outside the bounds so far.
      std::uint64_t y0 = ys.lo;
      std::uint64_t first = xs.hi;
      for (; y0 < ys.hi; ++y0) {
        first = first_inked(y0, xs.lo, xs.hi);
        if (first != xs.hi) break;
      }
      if (y0 == ys.hi) continue;
      std::uint64_t x0 = first;
      std::uint64_t last = last_inked(y0, first + 1, xs.hi);
      std::uint64_t x1 = (last == none ? first : last) + 1;
      std::uint64_t yLast = y0;
      for (std::uint64_t y = ys.hi - 1; y > y0; --y) {
        first = first_inked(y, xs.lo, xs.hi);
        if (first == xs.hi) continue;
        x0 = std::min(x0, first);
        x1 = std::max(x1, first + 1);
        last = last_inked(y, x1, xs.hi);
        if (last != none) x1 = last + 1;
        yLast = y;
        break;
      }
      for (std::uint64_t y = y0 + 1; y < yLast && (x0 != xs.lo || x1 != xs.hi); ++y) {
        x0 = first_inked(y, xs.lo, x0);
        last = last_inked(y, x1, xs.hi);
        if (last != none) x1 = last + 1;
      }
      const std::uint64_t y1 = yLast + 1;
      const std::size_t i = r * out.cols + c;
      out.cells[i] = 1;
      out.ink[i] = CellInk{static_cast<std::uint8_t>(xAxis.sub_cell(x0, c, false)),
                           static_cast<std::uint8_t>(yAxis.sub_cell(y0, r, false)),
                           static_cast<std::uint8_t>(xAxis.sub_cell(x1, c, true) - 1),
                           static_cast<std::uint8_t>(yAxis.sub_cell(y1, r, true) - 1)};
    }
  }
  return out;
}

ItemMaskMap make_item_masks(const std::vector<MaskRequest>& requests, std::int64_t cellUm) {
  using Key = std::tuple<const image::RgbaImage*, std::int64_t, std::int64_t>;
  std::map<Key, std::size_t> index;
  std::vector<std::size_t> firstOf;  // per distinct mask, the request it is made from
  std::vector<std::size_t> maskOf;
  maskOf.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const MaskRequest& r = requests[i];
    const auto [it, fresh] = index.try_emplace(Key{r.raster, r.wUm, r.hUm}, firstOf.size());
    if (fresh) firstOf.push_back(i);
    maskOf.push_back(it->second);
  }
  std::vector<ShapeMask> made(firstOf.size());
  tbb::parallel_for(std::size_t{0}, firstOf.size(), [&](std::size_t k) {
    const MaskRequest& r = requests[firstOf[k]];
    made[k] = mask_from_rgba(*r.raster, r.wUm, r.hUm, cellUm);
  });
  ItemMaskMap out;
  for (std::size_t i = 0; i < requests.size(); ++i) out.try_emplace(requests[i].itemId, made[maskOf[i]]);
  return out;
}

ShapeMask rotate_mask_90(const ShapeMask& mask) {
  ShapeMask out;
  out.cols = mask.rows;
  out.rows = mask.cols;
  out.cells.assign(out.cols * out.rows, 0);
  for (std::uint64_t y = 0; y < mask.rows; ++y) {
    for (std::uint64_t x = 0; x < mask.cols; ++x) {
      if (mask.cells[y * mask.cols + x] == 1) out.cells[x * out.cols + (mask.rows - 1 - y)] = 1;
    }
  }
  return out;
}

ShapeMask rotate_mask_180(const ShapeMask& mask) {
  ShapeMask out = mask;
  std::reverse(out.cells.begin(), out.cells.end());
  return out;
}

ShapeMask rotate_mask(const ShapeMask& mask, double deg) {
  double a = std::fmod(deg, 360.0);
  if (a < 0.0) a += 360.0;
  const double whole = std::floor(a);
  if (whole == 0.0) return mask;
  if (whole == 90.0) return rotate_mask_90(mask);
  if (whole == 180.0) return rotate_mask_180(mask);
  if (whole == 270.0) return rotate_mask_90(rotate_mask_180(mask));

  const double theta = deg * (std::numbers::pi / 180.0);
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const double cols = static_cast<double>(mask.cols);
  const double rows = static_cast<double>(mask.rows);
  ShapeMask out;
  out.cols = to_count(std::ceil(std::abs(c) * cols + std::abs(s) * rows));
  out.rows = to_count(std::ceil(std::abs(s) * cols + std::abs(c) * rows));
  out.cells.assign(out.cols * out.rows, 0);
  // In units of 1/256 cell: the mask's occupied cells (and the ink bounds it keeps) turned about
  // its centre onto the new cells about theirs.
  constexpr double kCell = 256.0;
  ShapeMask plain = mask;
  plain.wUm = 0;
  plain.hUm = 0;
  const std::vector<InkRect> rects = ink_rects(plain, kCell, cols * kCell, rows * kCell);
  cover_turned(rects, c, s, cols * kCell / 2, rows * kCell / 2, static_cast<double>(out.cols) * kCell / 2,
               static_cast<double>(out.rows) * kCell / 2, kCell, 0.0, out);
  return out;
}

ShapeMask rotated_variant_mask(const ShapeMask& mask, std::uint16_t deg) {
  switch (deg) {
    case 0: return mask;
    case 90: return rotate_mask_90(mask);
    case 180: return rotate_mask_180(mask);
    case 270: return rotate_mask_90(rotate_mask_180(mask));
    default: return rotate_mask(mask, deg);
  }
}

PlacedMasks::PlacedMasks(const ShapeMask& mask, std::int64_t cellUm, std::int64_t pieceWUm, std::int64_t pieceHUm)
    : mask_(mask), cell_(std::max<std::int64_t>(cellUm, 1)), pieceW_(pieceWUm), pieceH_(pieceHUm) {}

ShapeMask PlacedMasks::at(std::uint16_t deg, std::int64_t boxWUm, std::int64_t boxHUm) const {
  const ShapeMask& mask = mask_;
  const std::int64_t cell = cell_;
  deg %= 360;
  if (pieceW_ <= 0 || pieceH_ <= 0 || boxWUm <= 0 || boxHUm <= 0) return rotated_variant_mask(mask, deg);
  const std::int64_t mw = mask.wUm > 0 ? mask.wUm : pieceW_;
  const std::int64_t mh = mask.hUm > 0 ? mask.hUm : pieceH_;
  const bool ownSize = mw == pieceW_ && mh == pieceH_;
  const bool quarter = deg % 90 == 0;
  if (quarter && ownSize && static_cast<i128>(mask.cols) * cell == pieceW_ &&
      static_cast<i128>(mask.rows) * cell == pieceH_) {
    return rotated_variant_mask(mask, deg);
  }
  if (deg == 0 && ownSize && mask.cols == cell_count(pieceW_, cell) && mask.rows == cell_count(pieceH_, cell)) {
    return mask;
  }
  ShapeMask out;
  out.cols = cell_count(boxWUm, cell);
  out.rows = cell_count(boxHUm, cell);
  out.cells.assign(out.cols * out.rows, 0);
  const auto pw = static_cast<double>(pieceW_);
  const auto ph = static_cast<double>(pieceH_);
  if (!rects_) rects_ = ink_rects(mask, static_cast<double>(cell), pw, ph);
  double c = 1.0;
  double s = 0.0;
  double pad = 0.0;
  switch (deg) {
    case 0: break;
    case 90: c = 0.0; s = 1.0; break;
    case 180: c = -1.0; break;
    case 270: c = 0.0; s = -1.0; break;
    default: {
      const double theta = deg * (std::numbers::pi / 180.0);
      c = std::cos(theta);
      s = std::sin(theta);
      pad = job::stretch_tolerance_um(boxWUm, boxHUm);
    }
  }
  cover_turned(*rects_, c, s, pw / 2, ph / 2, static_cast<double>(boxWUm) / 2, static_cast<double>(boxHUm) / 2,
               static_cast<double>(cell), pad, out);
  return out;
}

ShapeMask placed_mask(const ShapeMask& mask, std::int64_t cellUm, std::int64_t pieceWUm, std::int64_t pieceHUm,
                      std::uint16_t deg, std::int64_t boxWUm, std::int64_t boxHUm) {
  return PlacedMasks(mask, cellUm, pieceWUm, pieceHUm).at(deg, boxWUm, boxHUm);
}

PieceSize unturned_piece_size(std::int64_t wUm, std::int64_t hUm, std::uint16_t rotationDeg, const ShapeMask* mask) {
  const std::uint16_t r180 = rotationDeg % 180;
  if (r180 == 0) return {wUm, hUm};
  if (r180 == 90) return {hUm, wUm};
  double ratio = 1.0;
  if (mask != nullptr) {
    ratio = mask->wUm > 0 && mask->hUm > 0
                ? static_cast<double>(mask->wUm) / static_cast<double>(mask->hUm)
                : static_cast<double>(mask->cols) / static_cast<double>(mask->rows == 0 ? 1 : mask->rows);
    ratio = std::max(ratio, 0.000001);
  }
  const double t = static_cast<double>(rotationDeg) * (std::numbers::pi / 180.0);
  const double hb = static_cast<double>(wUm) / (std::abs(std::cos(t)) * ratio + std::abs(std::sin(t)));
  return {round_sat(ratio * hb), round_sat(hb)};
}

ShapeMask grow_mask(const ShapeMask& mask, std::uint64_t gx, std::uint64_t gy) {
  if (gx == 0 && gy == 0) return mask;
  // Separable dilation: each occupied cell reaches gx cells to its right, then every cell of that
  // widened row reaches gy cells down.
  const std::uint64_t cols = mask.cols + gx;
  std::vector<std::uint8_t> wide(cols * mask.rows, 0);
  for (std::uint64_t y = 0; y < mask.rows; ++y) {
    std::int64_t last = -1;
    for (std::uint64_t x = 0; x < cols; ++x) {
      if (x < mask.cols && mask.cells[y * mask.cols + x] == 1) last = static_cast<std::int64_t>(x);
      if (last >= 0 && x - static_cast<std::uint64_t>(last) <= gx) wide[y * cols + x] = 1;
    }
  }
  ShapeMask out;
  out.cols = cols;
  out.rows = mask.rows + gy;
  out.cells.assign(out.cols * out.rows, 0);
  for (std::uint64_t x = 0; x < cols; ++x) {
    std::int64_t last = -1;
    for (std::uint64_t y = 0; y < out.rows; ++y) {
      if (y < mask.rows && wide[y * cols + x] != 0) last = static_cast<std::int64_t>(y);
      if (last >= 0 && y - static_cast<std::uint64_t>(last) <= gy) out.cells[y * cols + x] = 1;
    }
  }
  return out;
}

}  // namespace tq::shape
