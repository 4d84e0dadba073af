#include "core/shape/shape_mask.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

#include <tbb/parallel_for.h>

namespace tq::shape {
namespace {

// The half-open range [lo, hi) of source pixels that cell `i` of `n` cells reads out of `px`
// pixels: neighbouring blocks may share a pixel, and every block holds at least one.
struct Span {
  std::uint64_t lo;
  std::uint64_t hi;
};
Span pixel_span(std::uint64_t px, std::uint64_t i, std::uint64_t n) {
  const std::uint64_t lo = px * i / n;
  const std::uint64_t hi = std::min(px, (px * (i + 1) + n - 1) / n);
  return {lo, hi};
}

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
  const std::uint64_t pw = raster.width;
  const std::uint64_t ph = raster.height;
  // A raster whose pixel buffer is shorter than its size claims reads as one without pixels.
  if (pw == 0 || ph == 0 || raster.pixels.size() < pw * ph * 4) return out;
  for (std::uint64_t r = 0; r < out.rows; ++r) {
    const Span ys = pixel_span(ph, r, out.rows);
    for (std::uint64_t c = 0; c < out.cols; ++c) {
      const Span xs = pixel_span(pw, c, out.cols);
      bool hit = false;
      for (std::uint64_t y = ys.lo; y < ys.hi && !hit; ++y) {
        const std::uint8_t* row = raster.pixels.data() + y * pw * 4;
        for (std::uint64_t x = xs.lo; x < xs.hi; ++x) {
          if (row[x * 4 + 3] > 12) {
            hit = true;
            break;
          }
        }
      }
      if (hit) out.cells[r * out.cols + c] = 1;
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
  const double halfW = static_cast<double>(out.cols) / 2.0;
  const double halfH = static_cast<double>(out.rows) / 2.0;
  constexpr std::array<double, 4> kOffsets{0.02, 0.35, 0.65, 0.98};
  for (std::uint64_t y = 0; y < out.rows; ++y) {
    for (std::uint64_t x = 0; x < out.cols; ++x) {
      bool hit = false;
      for (double oy : kOffsets) {
        for (double ox : kOffsets) {
          const double dx = static_cast<double>(x) + ox - halfW;
          const double dy = static_cast<double>(y) + oy - halfH;
          const double sx = dx * c + dy * s + cols / 2.0;
          const double sy = -dx * s + dy * c + rows / 2.0;
          if (sx >= 0.0 && sy >= 0.0 && std::floor(sx) < cols && std::floor(sy) < rows) {
            const auto ix = static_cast<std::uint64_t>(sx);
            const auto iy = static_cast<std::uint64_t>(sy);
            if (mask.cells[iy * mask.cols + ix] != 0) {
              hit = true;
              break;
            }
          }
        }
        if (hit) break;
      }
      if (hit) out.cells[y * out.cols + x] = 1;
    }
  }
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
