#pragma once
// The PNG benchmark's sheet: 6600 x 9000 RGBA on a transparent white background, 320 opaque discs
// and rectangles in flat colours (80-700 px) and 24 photo-like patches (400-1100 px: a colour
// gradient with Gaussian noise). Seeded, so every run and every build encodes the same pixels; the
// noise is a hash of the pixel's place, so the threads that draw the rows do not change it. A smoke
// run (TQ_BENCH_SMOKE set) draws the same scene at a tenth of the size.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tbb/parallel_for.h>

#include "bench/common/synthetic_sheet.hpp"
#include "core/image/rgba_image.hpp"

namespace tq::bench {

namespace png_sheet_detail {

/// A small seeded generator (splitmix64), the same on every platform.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// Uniform in [lo, hi].
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
};

struct Shape {
  int x0, y0, w, h;
  bool disc, photo;
  std::uint8_t rgb[3];   // the flat colour, or the gradient's top-left colour
  std::uint8_t rgb2[3];  // the gradient's bottom-right colour
  std::uint32_t seed;
};

/// Standard normal from the pixel's place (Box-Muller on two hashed uniforms).
inline double gaussian(std::uint32_t seed, std::uint32_t x, std::uint32_t y) {
  Rng r{(static_cast<std::uint64_t>(seed) << 40) ^ (static_cast<std::uint64_t>(y) << 20) ^ x};
  const double u1 = (static_cast<double>(r.next() >> 11) + 1.0) / 9007199254740993.0;
  const double u2 = static_cast<double>(r.next() >> 11) / 9007199254740992.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

inline std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace png_sheet_detail

inline image::RgbaImage png_test_sheet() {
  using namespace png_sheet_detail;
  const int scale = smoke_run() ? 10 : 1;
  const int w = 6600 / scale, h = 9000 / scale;
  Rng rng{20261215};
  std::vector<Shape> shapes;
  const auto colour = [&](std::uint8_t* c) {
    for (int k = 0; k < 3; ++k) c[k] = static_cast<std::uint8_t>(rng.range(0, 255));
  };
  for (int i = 0; i < 24; ++i) {  // the patches first: the flat shapes lie over them
    Shape s{};
    s.w = rng.range(400, 1100) / scale;
    s.h = rng.range(400, 1100) / scale;
    s.x0 = rng.range(0, w - s.w);
    s.y0 = rng.range(0, h - s.h);
    s.photo = true;
    colour(s.rgb);
    colour(s.rgb2);
    s.seed = static_cast<std::uint32_t>(i + 1);
    shapes.push_back(s);
  }
  for (int i = 0; i < 320; ++i) {
    Shape s{};
    s.disc = rng.range(0, 1) == 1;
    s.w = rng.range(80, 700) / scale;
    s.h = s.disc ? s.w : rng.range(80, 700) / scale;
    s.x0 = rng.range(0, w - s.w);
    s.y0 = rng.range(0, h - s.h);
    colour(s.rgb);
    shapes.push_back(s);
  }
  image::RgbaImage img(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  tbb::parallel_for(0, h, [&](int y) {
    std::uint8_t* row = img.row(static_cast<std::uint32_t>(y));
    for (int x = 0; x < w; ++x) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;  // transparent white
    for (const Shape& s : shapes) {
      if (y < s.y0 || y >= s.y0 + s.h) continue;
      for (int x = s.x0; x < s.x0 + s.w; ++x) {
        std::uint8_t* p = row + 4 * x;
        if (s.disc) {
          const double r = s.w / 2.0, dx = x - s.x0 + 0.5 - r, dy = y - s.y0 + 0.5 - r;
          if (dx * dx + dy * dy > r * r) continue;
        }
        if (s.photo) {
          const double t = (static_cast<double>(x - s.x0) / s.w + static_cast<double>(y - s.y0) / s.h) / 2.0;
          for (int k = 0; k < 3; ++k) {
            const double g = s.rgb[k] + (s.rgb2[k] - s.rgb[k]) * t;
            p[k] = clamp_byte(g + 6.0 * gaussian(s.seed * 3 + static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(x),
                                                 static_cast<std::uint32_t>(y)));
          }
        } else {
          std::copy(s.rgb, s.rgb + 3, p);
        }
        p[3] = 255;
      }
    }
  });
  return img;
}

}  // namespace tq::bench
