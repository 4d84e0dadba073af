#pragma once
// A gang job of many distinct designs, one copy each, as a shop nesting its customers' stickers:
// seeded shapes (discs, rings, stars, blobs, L pieces, crosses, triangles) of 20 to 90 mm drawn into
// RGBA rasters and turned into 2000 µm masks, on a 560 mm roll. Drawing uses integer geometry only,
// so the masks (and the nest of them) are the same on every machine; a seed gives the same job.

#include <array>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"
#include "core/json/json.hpp"
#include "core/job/json_forms.hpp"
#include "core/shape/shape_mask.hpp"

namespace tq::shape::testing {

struct DesignJob {
  job::NestInput input;
  ItemMaskMap masks;
};

namespace designs_detail {

inline std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// [lo, hi]
inline std::int64_t pick(std::uint64_t& state, std::int64_t lo, std::int64_t hi) {
  return lo + static_cast<std::int64_t>(splitmix(state) % static_cast<std::uint64_t>(hi - lo + 1));
}

// cos and sin of k * 15 degrees, times 4096, rounded.
constexpr std::array<std::int64_t, 24> kCos = {4096,  3956,  3547,  2896,  2048,  1060,  0,     -1060,
                                               -2048, -2896, -3547, -3956, -4096, -3956, -3547, -2896,
                                               -2048, -1060, 0,     1060,  2048,  2896,  3547,  3956};
inline std::int64_t cos15(std::size_t k) { return kCos[k % 24]; }
inline std::int64_t sin15(std::size_t k) { return kCos[(k + 18) % 24]; }

struct Pt {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// Crossing test of the point (px, py) against a closed polygon; all in the same integer units.
inline bool in_polygon(const std::vector<Pt>& poly, std::int64_t px, std::int64_t py) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pt& a = poly[i];
    const Pt& b = poly[j];
    if ((a.y > py) == (b.y > py)) continue;
    // x of the edge at py compared with px, without division: sign of the cross product.
    const std::int64_t lhs = (px - a.x) * (b.y - a.y);
    const std::int64_t rhs = (b.x - a.x) * (py - a.y);
    if ((b.y > a.y) ? lhs < rhs : lhs > rhs) in = !in;
  }
  return in;
}

// A polygon around the centre of a w x h box (in doubled pixel units) with 24 / step vertices at
// radii scaled by `radius` (per mille of the half box).
inline std::vector<Pt> radial_polygon(std::int64_t w2, std::int64_t h2, std::size_t step,
                                      const std::vector<std::int64_t>& radius) {
  std::vector<Pt> poly;
  for (std::size_t k = 0, i = 0; k < 24; k += step, ++i) {
    const std::int64_t r = radius[i % radius.size()];
    poly.push_back({w2 / 2 + (w2 / 2) * r / 1000 * cos15(k) / 4096, h2 / 2 + (h2 / 2) * r / 1000 * sin15(k) / 4096});
  }
  return poly;
}

// (ex, ey) inside the ellipse of radii (rx, ry) about the origin, all in one integer unit.
inline bool in_ellipse(std::int64_t ex, std::int64_t ey, std::int64_t rx, std::int64_t ry) {
  return ex * ex * ry * ry + ey * ey * rx * rx <= rx * rx * ry * ry;
}

// Sets alpha 255 on every pixel of `img` whose centre `inside(px, py, dx, dy)` takes in: (px, py) in
// doubled pixel units from the corner, (dx, dy) from the centre in quadrupled units.
template <class Inside>
void fill_by_centres(image::RgbaImage& img, const Inside& inside) {
  const std::int64_t w2 = 2 * static_cast<std::int64_t>(img.width);
  const std::int64_t h2 = 2 * static_cast<std::int64_t>(img.height);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::int64_t px = 2 * static_cast<std::int64_t>(x) + 1;
      const std::int64_t py = 2 * static_cast<std::int64_t>(y) + 1;
      if (inside(px, py, 2 * px - w2, 2 * py - h2)) img.at(x, y)[3] = 255;
    }
  }
}

}  // namespace designs_detail

/// The design of item `index` of a job seeded with `seed`: its raster (2 pixels per mm, alpha 255
/// inside, 0 outside) and its size in micrometres; with `wholeCells` each side is rounded up to a
/// whole number of 2000 µm mask cells.
struct Design {
  image::RgbaImage raster;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
};

inline Design draw_design(std::uint64_t seed, std::uint32_t index, bool wholeCells = false) {
  using namespace designs_detail;
  std::uint64_t state = seed * 0x100000001B3ULL + index;
  splitmix(state);
  Design d;
  std::int64_t wMm = pick(state, 20, 90);
  std::int64_t hMm = pick(state, 20, 90);
  if (wholeCells) {
    wMm += wMm % 2;
    hMm += hMm % 2;
  }
  d.wUm = wMm * 1000;
  d.hUm = hMm * 1000;
  const auto w = static_cast<std::uint32_t>(wMm * 2);
  const auto h = static_cast<std::uint32_t>(hMm * 2);
  d.raster = image::RgbaImage(w, h);
  // Pixel centres in doubled units: (2x + 1, 2y + 1) in a box of 2w x 2h.
  const std::int64_t w2 = 2 * static_cast<std::int64_t>(w);
  const std::int64_t h2 = 2 * static_cast<std::int64_t>(h);
  const auto kind = pick(state, 0, 6);
  std::vector<Pt> poly;
  std::int64_t a = 0;
  std::int64_t b = 0;
  switch (kind) {
    case 2: {  // star: 3, 4, 6 or 12 points
      const std::size_t points = std::array<std::size_t, 4>{3, 4, 6, 12}[pick(state, 0, 3)];
      poly = radial_polygon(w2, h2, 12 / points, {1000, pick(state, 250, 600)});
      break;
    }
    case 3: {  // blob: 12 vertices at random radii
      std::vector<std::int64_t> radius;
      for (int i = 0; i < 12; ++i) radius.push_back(pick(state, 450, 1000));
      poly = radial_polygon(w2, h2, 2, radius);
      break;
    }
    case 6:  // triangle with corners on three sides of the box
      poly = {{pick(state, 0, w2), 0}, {w2, pick(state, h2 / 3, h2)}, {0, pick(state, h2 / 3, h2)}};
      break;
    default:
      a = pick(state, 250, 700);  // per mille: hole of a ring, arm of an L or a cross
      b = pick(state, 250, 700);
      break;
  }
  fill_by_centres(d.raster, [&](std::int64_t px, std::int64_t py, std::int64_t dx, std::int64_t dy) {
    switch (kind) {
      case 0: return in_ellipse(dx, dy, w2, h2);
      case 1: return in_ellipse(dx, dy, w2, h2) && !in_ellipse(dx, dy, w2 * a / 1000, h2 * a / 1000);
      case 4: return px < w2 * a / 1000 || py > h2 * (1000 - b) / 1000;  // L
      case 5: return std::abs(dx) * 2000 < w2 * a || std::abs(dy) * 2000 < h2 * b;  // cross
      default: return in_polygon(poly, px, py);
    }
  });
  return d;
}

/// `count` distinct items, one copy each, in a 560 mm roll job (margins 5 mm, gutter 3 mm). Item i
/// shows drawing i % `drawings` (0: every item its own drawing), so the same shapes can come as
/// many items, as when a shop gangs the same sticker for many customers. Every seventh item stands
/// turned by a quarter and every eleventh may not be turned. With `wholeCells` every design's sides
/// are whole mask cells.
inline DesignJob distinct_designs(std::uint32_t count, std::uint64_t seed = 1, std::uint32_t drawings = 0,
                                  bool wholeCells = false) {
  DesignJob job;
  job.input.sheetWidthUm = 560000;
  job.input.marginUm = 5000;
  job.input.gutterUm = 3000;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Design d = draw_design(seed, drawings == 0 ? i : i % drawings, wholeCells);
    std::string id = fmt::format("d{:04}", i);
    const std::uint32_t look = drawings == 0 ? i : i % drawings;
    job::Instance in{id, 0, d.wUm, d.hUm, look % 11 != 10, 0};
    if (look % 7 == 6) {
      in.rotationDeg = 90;
      std::swap(in.wUm, in.hUm);
    }
    job.masks.emplace(id, mask_from_rgba(d.raster, d.wUm, d.hUm, 2000));
    job.input.instances.push_back(std::move(in));
  }
  return job;
}

/// FNV-1a of the result's compact JSON: any change of a placement, the order or the sheets shows.
inline std::uint64_t result_hash(const job::NestResult& r) {
  const std::string text = json::to_compact(r);
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

/// The used length of a result: the sum of its sheets' heights.
inline std::int64_t used_length_um(const job::NestResult& r) {
  std::int64_t total = 0;
  for (const job::Sheet& s : r.sheets) total += s.heightUm;
  return total;
}

}  // namespace tq::shape::testing
