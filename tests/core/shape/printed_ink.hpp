#pragma once
// A nest result drawn as the print lays it, not as the masks say: every placed piece's artwork at
// its printed size, turned clockwise about the centre of its box at its placement (as the sheet PDF
// draws it), sampled at the centres of a fine grid of the sheet. A sample is inked by a piece when
// it falls on a pixel of the artwork with alpha above 12. From that drawing: the samples inked by
// two pieces, and the least distance between the inked samples of two pieces on one sheet.
//
// Samples lie inside the ink they find, so a printed gap of g gives sample distances of at least
// g: a sample distance below the gutter is a gutter the print really misses (to the pitch).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/image/rgba_image.hpp"
#include "core/job/item_size.hpp"
#include "core/job/records.hpp"

namespace tq::shape::testing {

/// One item of a job as the print knows it: its artwork and its own unrotated size.
struct PrintedItem {
  const image::RgbaImage* raster = nullptr;
  job::BoxSize size;
};

struct InkReport {
  std::uint64_t sharedSamples = 0;  // samples inked by two pieces
  double sharedMm2 = 0;
  std::string sharedPair;           // the first two pieces found sharing ink
  double leastGapUm = std::numeric_limits<double>::infinity();  // least sample distance of two pieces
  std::string leastGapPair;
  std::uint64_t pieces = 0;         // placements drawn
};

namespace printed_ink_detail {

// The drawn size of a placement: the box at quarter turns (sides swapped at 90 and 270), else the
// size the print solves from the box, the artwork's proportions and the item's own size.
inline std::pair<double, double> drawn_size(const job::Placement& p, const PrintedItem& item) {
  const int q = p.rotationDeg % 180;
  const double w = static_cast<double>(p.wUm);
  const double h = static_cast<double>(p.hUm);
  if (q == 0) return {w, h};
  if (q == 90) return {h, w};
  const double k = std::max(static_cast<double>(item.raster->width) /
                                std::max(1.0, static_cast<double>(item.raster->height)),
                            1e-6);
  if (const auto s = job::stretched_piece_size(p.wUm, p.hUm, p.rotationDeg, k, item.size)) {
    return {static_cast<double>(s->wUm), static_cast<double>(s->hUm)};
  }
  const double a = p.rotationDeg * 0.017453292519943295;
  const double dh = w / (std::abs(std::cos(a)) * k + std::abs(std::sin(a)));
  return {k * dh, dh};
}

// Squared distances (in samples) to the nearest set cell along one line: f is 0 at set cells and
// kFar elsewhere (lower envelope of parabolas, exact).
constexpr double kFar = 1e12;
inline void distance_transform_1d(const double* f, double* d, std::int64_t n, std::vector<std::int64_t>& v,
                                  std::vector<double>& z) {
  v.assign(static_cast<std::size_t>(n), 0);
  z.assign(static_cast<std::size_t>(n) + 1, 0);
  const auto meet = [&](std::int64_t q, std::int64_t p) {
    return ((f[q] + static_cast<double>(q * q)) - (f[p] + static_cast<double>(p * p))) / static_cast<double>(2 * (q - p));
  };
  std::size_t k = 0;
  z[0] = -std::numeric_limits<double>::infinity();
  z[1] = std::numeric_limits<double>::infinity();
  for (std::int64_t q = 1; q < n; ++q) {
    double s = meet(q, v[k]);
    while (s <= z[k]) {
      --k;
      s = meet(q, v[k]);
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = std::numeric_limits<double>::infinity();
  }
  k = 0;
  for (std::int64_t q = 0; q < n; ++q) {
    while (z[k + 1] < static_cast<double>(q)) ++k;
    const std::int64_t p = v[k];
    d[q] = static_cast<double>((q - p) * (q - p)) + f[p];
  }
}

inline void distance_transform(std::vector<double>& grid, std::int64_t w, std::int64_t h) {
  std::vector<std::int64_t> v;
  std::vector<double> z;
  std::vector<double> f(static_cast<std::size_t>(std::max(w, h)));
  std::vector<double> d(f.size());
  for (std::int64_t x = 0; x < w; ++x) {
    for (std::int64_t y = 0; y < h; ++y) f[static_cast<std::size_t>(y)] = grid[static_cast<std::size_t>(y * w + x)];
    distance_transform_1d(f.data(), d.data(), h, v, z);
    for (std::int64_t y = 0; y < h; ++y) grid[static_cast<std::size_t>(y * w + x)] = d[static_cast<std::size_t>(y)];
  }
  for (std::int64_t y = 0; y < h; ++y) {
    double* row = grid.data() + y * w;
    std::copy(row, row + w, f.begin());
    distance_transform_1d(f.data(), d.data(), w, v, z);
    std::copy(d.begin(), d.begin() + w, row);
  }
}

// The samples one piece inks, as (column, row) of the sheet's sample grid.
struct Drawn {
  std::int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;  // the samples' bounding range, c1 and r1 exclusive
  std::vector<std::uint8_t> inked;              // (c1 - c0) x (r1 - r0)
};

inline Drawn draw_piece(const job::Placement& p, const PrintedItem& item, double pitch) {
  const auto [dw, dh] = drawn_size(p, item);
  const double a = p.rotationDeg * 0.017453292519943295;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double cx = static_cast<double>(p.xUm) + static_cast<double>(p.wUm) / 2;
  const double cy = static_cast<double>(p.yUm) + static_cast<double>(p.hUm) / 2;
  // The drawn artwork's reach around the centre, turned.
  const double rx = (std::abs(c) * dw + std::abs(s) * dh) / 2 + pitch;
  const double ry = (std::abs(s) * dw + std::abs(c) * dh) / 2 + pitch;
  Drawn out;
  out.c0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((cx - rx) / pitch)));
  out.r0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((cy - ry) / pitch)));
  out.c1 = static_cast<std::int64_t>(std::ceil((cx + rx) / pitch)) + 1;
  out.r1 = static_cast<std::int64_t>(std::ceil((cy + ry) / pitch)) + 1;
  const std::int64_t w = out.c1 - out.c0;
  out.inked.assign(static_cast<std::size_t>(w * (out.r1 - out.r0)), 0);
  const image::RgbaImage& img = *item.raster;
  const double sxPx = img.width / dw;
  const double syPx = img.height / dh;
  for (std::int64_t r = out.r0; r < out.r1; ++r) {
    const double qy = (static_cast<double>(r) + 0.5) * pitch - cy;
    for (std::int64_t col = out.c0; col < out.c1; ++col) {
      const double qx = (static_cast<double>(col) + 0.5) * pitch - cx;
      // Inverse of the clockwise turn (y downwards), then from the centre to the artwork's corner.
      const double ux = qx * c + qy * s + dw / 2;
      const double uy = -qx * s + qy * c + dh / 2;
      if (ux < 0 || uy < 0) continue;
      const double px = std::floor(ux * sxPx);
      const double py = std::floor(uy * syPx);
      if (px >= img.width || py >= img.height) continue;
      if (img.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py))[3] > 12) {
        out.inked[static_cast<std::size_t>((r - out.r0) * w + (col - out.c0))] = 1;
      }
    }
  }
  return out;
}

}  // namespace printed_ink_detail

/// Draws the placements of `result` whose items are in `items` at `pitchUm` and measures shared ink
/// and gaps; gaps are measured up to `reachUm` (pairs further apart count as that far).
inline InkReport check_printed_ink(const job::NestResult& result, const std::map<std::string, PrintedItem>& items,
                                   double pitchUm, double reachUm) {
  using namespace printed_ink_detail;
  InkReport report;
  std::map<std::uint32_t, std::vector<std::size_t>> bySheet;
  for (std::size_t i = 0; i < result.placements.size(); ++i) {
    if (items.count(result.placements[i].itemId) != 0) bySheet[result.placements[i].sheetIndex].push_back(i);
  }
  const auto reach = static_cast<std::int64_t>(std::ceil(reachUm / pitchUm)) + 1;
  for (const auto& [sheet, onSheet] : bySheet) {
    std::vector<Drawn> drawn;
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    for (const std::size_t i : onSheet) {
      drawn.push_back(draw_piece(result.placements[i], items.at(result.placements[i].itemId), pitchUm));
      cols = std::max(cols, drawn.back().c1 + reach);
      rows = std::max(rows, drawn.back().r1 + reach);
    }
    report.pieces += onSheet.size();
    // Which piece inks each sample (index + 1; 0: none).
    std::vector<std::uint32_t> owner(static_cast<std::size_t>(cols * rows), 0);
    for (std::size_t k = 0; k < drawn.size(); ++k) {
      const Drawn& d = drawn[k];
      const std::int64_t w = d.c1 - d.c0;
      for (std::int64_t r = d.r0; r < d.r1; ++r) {
        for (std::int64_t c = d.c0; c < d.c1; ++c) {
          if (!d.inked[static_cast<std::size_t>((r - d.r0) * w + (c - d.c0))]) continue;
          std::uint32_t& o = owner[static_cast<std::size_t>(r * cols + c)];
          if (o != 0) {
            ++report.sharedSamples;
            if (report.sharedPair.empty()) {
              report.sharedPair = fmt::format("{} and {} at ({:.0f}, {:.0f}) um", result.placements[onSheet[o - 1]].id,
                                              result.placements[onSheet[k]].id, (c + 0.5) * pitchUm, (r + 0.5) * pitchUm);
            }
          } else {
            o = static_cast<std::uint32_t>(k + 1);
          }
        }
      }
    }
    // Per piece, the distance from its ink to every other piece's ink within reach.
    for (std::size_t k = 0; k < drawn.size(); ++k) {
      const Drawn& d = drawn[k];
      const std::int64_t c0 = std::max<std::int64_t>(0, d.c0 - reach);
      const std::int64_t r0 = std::max<std::int64_t>(0, d.r0 - reach);
      const std::int64_t c1 = std::min(cols, d.c1 + reach);
      const std::int64_t r1 = std::min(rows, d.r1 + reach);
      const std::int64_t w = c1 - c0;
      const std::int64_t h = r1 - r0;
      std::vector<double> dist(static_cast<std::size_t>(w * h), kFar);
      const std::int64_t dw = d.c1 - d.c0;
      bool any = false;
      for (std::int64_t r = d.r0; r < d.r1; ++r) {
        for (std::int64_t c = d.c0; c < d.c1; ++c) {
          if (d.inked[static_cast<std::size_t>((r - d.r0) * dw + (c - d.c0))]) {
            dist[static_cast<std::size_t>((r - r0) * w + (c - c0))] = 0;
            any = true;
          }
        }
      }
      if (!any) continue;
      distance_transform(dist, w, h);
      for (std::int64_t r = r0; r < r1; ++r) {
        for (std::int64_t c = c0; c < c1; ++c) {
          const std::uint32_t o = owner[static_cast<std::size_t>(r * cols + c)];
          if (o == 0 || o == k + 1) continue;
          const double gap = std::sqrt(dist[static_cast<std::size_t>((r - r0) * w + (c - c0))]) * pitchUm;
          if (gap < report.leastGapUm) {
            report.leastGapUm = gap;
            report.leastGapPair = fmt::format("{} and {}", result.placements[onSheet[k]].id,
                                              result.placements[onSheet[o - 1]].id);
          }
        }
      }
    }
  }
  report.sharedMm2 = static_cast<double>(report.sharedSamples) * pitchUm * pitchUm / 1e6;
  return report;
}

}  // namespace tq::shape::testing
