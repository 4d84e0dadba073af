#include "core/raster/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

namespace tq::output {
namespace {

/// The kernel value at x (in source pixels of the unscaled kernel) and its half width.
double kernel(ResizeFilter filter, double x) {
  const double ax = std::abs(x);
  switch (filter) {
    case ResizeFilter::Nearest:
      return ax < 0.5 ? 1.0 : 0.0;
    case ResizeFilter::Triangle:
      return ax < 1.0 ? 1.0 - ax : 0.0;
    case ResizeFilter::CatmullRom:  // cubic with B = 0, C = 0.5
      if (ax < 1.0) return (9.0 * ax * ax * ax - 15.0 * ax * ax + 6.0) / 6.0;
      if (ax < 2.0) return (-3.0 * ax * ax * ax + 15.0 * ax * ax - 24.0 * ax + 12.0) / 6.0;
      return 0.0;
    case ResizeFilter::Gaussian: {  // sigma 0.5
      constexpr double sigma = 0.5;
      return ax < 3.0 ? std::exp(-ax * ax / (2.0 * sigma * sigma)) : 0.0;
    }
    case ResizeFilter::Lanczos3: {
      if (ax >= 3.0) return 0.0;
      if (ax < 1e-12) return 1.0;
      const double px = std::numbers::pi * ax;
      return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
    }
  }
  return 0.0;
}

double support(ResizeFilter filter) {
  switch (filter) {
    case ResizeFilter::Nearest: return 0.5;
    case ResizeFilter::Triangle: return 1.0;
    case ResizeFilter::CatmullRom: return 2.0;
    case ResizeFilter::Gaussian: return 3.0;
    case ResizeFilter::Lanczos3: return 3.0;
  }
  return 1.0;
}

/// The taps of one axis: for output position i, `count[i]` source positions from `start[i]` with
/// their normalised weights at `weights[i * stride ...]`.
struct Taps {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;
  std::size_t stride = 0;
};

Taps make_taps(std::uint32_t src, std::uint32_t dst, ResizeFilter filter) {
  Taps t;
  t.start.resize(dst);
  t.count.resize(dst);
  const double scale = static_cast<double>(src) / dst;
  if (filter == ResizeFilter::Nearest) {
    t.stride = 1;
    t.weights.assign(dst, 1.0f);
    for (std::uint32_t i = 0; i < dst; ++i) {
      const double c = std::floor((i + 0.5) * scale);
      t.start[i] = static_cast<std::uint32_t>(std::clamp(c, 0.0, static_cast<double>(src - 1)));
      t.count[i] = 1;
    }
    return t;
  }
  const double fscale = std::max(scale, 1.0);
  const double reach = support(filter) * fscale;
  t.stride = static_cast<std::size_t>(std::ceil(reach) * 2.0) + 2;
  t.weights.assign(t.stride * dst, 0.0f);
  std::vector<double> w(t.stride);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - reach)));
    const auto right = static_cast<std::int64_t>(std::min(static_cast<double>(src), std::ceil(centre + reach)));
    std::size_t n = 0;
    double sum = 0.0;
    for (std::int64_t j = left; j < right && n < t.stride; ++j, ++n) {
      w[n] = kernel(filter, (static_cast<double>(j) + 0.5 - centre) / fscale);
      sum += w[n];
    }
    if (n == 0 || sum == 0.0) {  // no kernel mass in range: take the nearest source pixel
      t.start[i] = static_cast<std::uint32_t>(std::clamp(std::floor(centre), 0.0, static_cast<double>(src - 1)));
      t.count[i] = 1;
      t.weights[t.stride * i] = 1.0f;
      continue;
    }
    t.start[i] = static_cast<std::uint32_t>(left);
    t.count[i] = static_cast<std::uint32_t>(n);
    for (std::size_t k = 0; k < n; ++k) t.weights[t.stride * i + k] = static_cast<float>(w[k] / sum);
  }
  return t;
}

/// The most one band of the float resize holds of its horizontal pass.
constexpr std::size_t kMidBandBytes = std::size_t{4} << 20;
/// The most output rows one band of the float resize makes (the bands run in parallel).
constexpr std::uint32_t kBandOutputRows = 16;

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

/// Vertical pass: each output row is the weighted sum of whole input rows (one long run of
/// floats per tap, which the compiler vectorises).
/// `in` holds the input rows from `first_row` on.
void vertical_pass(const float* in, std::size_t row_len, const Taps& taps, std::uint32_t y, float* acc,
                   std::uint32_t first_row = 0) {
  std::fill(acc, acc + row_len, 0.0f);
  const float* w = &taps.weights[taps.stride * y];
  for (std::uint32_t k = 0; k < taps.count[y]; ++k) {
    const float* line = in + (static_cast<std::size_t>(taps.start[y]) + k - first_row) * row_len;
    const float wk = w[k];
    for (std::size_t i = 0; i < row_len; ++i) acc[i] += wk * line[i];
  }
}

/// Calls f(y) for every row in [0, rows), in parallel in ranges of rows.
template <class F>
void for_row_ranges(std::uint32_t rows, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y != r.end(); ++y) f(y);
  });
}

image::RgbaImage resize_float(const image::RgbaImage& src, std::uint32_t width, std::uint32_t height,
                              ResizeFilter filter) {
  image::RgbaImage out(width, height);
  if (filter == ResizeFilter::Nearest) {
    const Taps tx = make_taps(src.width, width, filter);
    const Taps ty = make_taps(src.height, height, filter);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* in = src.row(ty.start[y]);
      std::uint8_t* o = out.row(y);
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = in + static_cast<std::size_t>(tx.start[x]) * 4;
        if (p[3] != 0) std::copy(p, p + 4, o + static_cast<std::size_t>(x) * 4);
      }
    }
    return out;
  }
  const Taps tx = make_taps(src.width, width, filter);
  const Taps ty = make_taps(src.height, height, filter);
  // Horizontal pass into premultiplied floats: colour × alpha, alpha.
  const std::size_t row_len = static_cast<std::size_t>(width) * 4;
  const auto horizontal_row = [&](std::uint32_t y, float* o) {
    const std::uint8_t* in = src.row(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = &tx.weights[tx.stride * x];
      const std::uint8_t* p = in + static_cast<std::size_t>(tx.start[x]) * 4;
      float r = 0, g = 0, b = 0, a = 0;
      for (std::uint32_t k = 0; k < tx.count[x]; ++k, p += 4) {
        const float wa = w[k] * p[3];
        r += wa * p[0];
        g += wa * p[1];
        b += wa * p[2];
        a += wa;
      }
      o[4 * x] = r;
      o[4 * x + 1] = g;
      o[4 * x + 2] = b;
      o[4 * x + 3] = a;
    }
  };
  // The output rows go in bands of up to kBandOutputRows, each making the horizontal rows it reads
  // into a buffer of its own (at most kMidBandBytes unless one output row reads more), so that no horizontal pass of the
  // whole source is held. A horizontal row read by two bands is made twice, the same both times;
  // every row is computed alone, so the result does not depend on the bands or the threads.
  const std::size_t band_rows = std::max<std::size_t>(kMidBandBytes / (row_len * sizeof(float)), 1);
  struct Band {
    std::uint32_t y0, y1, from, to;  // output rows [y0, y1) read source rows [from, to)
  };
  std::vector<Band> bands;
  for (std::uint32_t y = 0; y < height;) {
    Band band{y, y + 1, ty.start[y], ty.start[y] + ty.count[y]};
    for (++y; y < height; ++y) {
      const std::uint32_t from = std::min(band.from, ty.start[y]), to = std::max(band.to, ty.start[y] + ty.count[y]);
      if (to - from > band_rows || y - band.y0 >= kBandOutputRows) break;
      band.from = from, band.to = to, band.y1 = y + 1;
    }
    bands.push_back(band);
  }
  tbb::enumerable_thread_specific<std::vector<float>> mids, accs([row_len] { return std::vector<float>(row_len); });
  tbb::parallel_for(std::size_t{0}, bands.size(), [&](std::size_t i) {
    const Band& band = bands[i];
    std::vector<float>& mid = mids.local();
    mid.resize(row_len * (band.to - band.from));
    for (std::uint32_t y = band.from; y < band.to; ++y) horizontal_row(y, &mid[row_len * (y - band.from)]);
    std::vector<float>& acc = accs.local();
    for (std::uint32_t y = band.y0; y < band.y1; ++y) {
      vertical_pass(mid.data(), row_len, ty, y, acc.data(), band.from);
      std::uint8_t* o = out.row(y);
      for (std::uint32_t x = 0; x < width; ++x) {
        const float* p = &acc[4 * static_cast<std::size_t>(x)];
        const std::uint8_t a = to_byte(p[3]);
        if (a == 0 || p[3] <= 0.0f) continue;
        o[4 * x] = to_byte(p[0] / p[3]);
        o[4 * x + 1] = to_byte(p[1] / p[3]);
        o[4 * x + 2] = to_byte(p[2] / p[3]);
        o[4 * x + 3] = a;
      }
    }
  });
  return out;
}

}  // namespace

image::RgbaImage resize_rgba_general(const image::RgbaImage& src, std::uint32_t width, std::uint32_t height,
                                     ResizeFilter filter) {
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return image::RgbaImage(width, height);
  // Premultiplied copy; pixels missing from a short buffer read as transparent.
  const std::size_t n = static_cast<std::size_t>(src.width) * src.height * 4;
  std::vector<std::uint8_t> pre(n, 0);
  const std::size_t have = std::min(n, src.pixels.size()) / 4 * 4;
  for (std::size_t i = 0; i < have; i += 4) {
    const unsigned a = src.pixels[i + 3];
    for (int c = 0; c < 3; ++c) pre[i + c] = static_cast<std::uint8_t>((src.pixels[i + c] * a + 127) / 255);
    pre[i + 3] = static_cast<std::uint8_t>(a);
  }
  const Taps tx = make_taps(src.width, width, filter);
  const Taps ty = make_taps(src.height, height, filter);
  const std::size_t src_row = static_cast<std::size_t>(src.width) * 4;
  const std::size_t row_len = static_cast<std::size_t>(width) * 4;
  std::vector<float> mid(row_len * src.height);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* in = &pre[src_row * y];
    float* o = &mid[row_len * y];
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = &tx.weights[tx.stride * x];
      for (int c = 0; c < 4; ++c) {
        float s = 0;
        for (std::uint32_t k = 0; k < tx.count[x]; ++k) {
          s += w[k] * in[(static_cast<std::size_t>(tx.start[x]) + k) * 4 + c];
        }
        o[4 * x + c] = std::clamp(std::round(s), 0.0f, 255.0f);  // 8-bit between the passes
      }
    }
  }
  image::RgbaImage out(width, height);
  std::vector<float> acc(row_len);
  for (std::uint32_t y = 0; y < height; ++y) {
    vertical_pass(mid.data(), row_len, ty, y, acc.data());
    std::uint8_t* o = out.row(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned a = to_byte(acc[4 * x + 3]);
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) {
        const unsigned v = to_byte(acc[4 * x + c]);
        o[4 * x + c] = static_cast<std::uint8_t>(std::min(255u, (a / 2 + v * 255) / a));
      }
      o[4 * x + 3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

image::RgbaImage resize_rgba(const image::RgbaImage& src, std::uint32_t width, std::uint32_t height,
                             ResizeFilter filter) {
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return image::RgbaImage(width, height);
  if (src.pixels.size() / 4 / src.width < src.height) return resize_rgba_general(src, width, height, filter);
  return resize_float(src, width, height, filter);
}

std::vector<std::uint8_t> resize_mask(std::span<const std::uint8_t> mask, std::uint32_t sw, std::uint32_t sh,
                                      std::uint32_t width, std::uint32_t height) {
  if (sw == width && sh == height) return {mask.begin(), mask.end()};
  if (width == 0 || height == 0) return {};
  // Vertical pass to the new height (floats), then the horizontal pass to the new width; rows are
  // computed alone, so the result does not depend on the threads.
  const std::vector<float> grey(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(std::size_t{sw} * sh));
  const Taps ty = make_taps(sh, height, ResizeFilter::Triangle);
  std::vector<float> mid(static_cast<std::size_t>(sw) * height);
  for_row_ranges(height, [&](std::uint32_t y) { vertical_pass(grey.data(), sw, ty, y, &mid[std::size_t{sw} * y]); });
  const Taps tx = make_taps(sw, width, ResizeFilter::Triangle);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
  for_row_ranges(height, [&](std::uint32_t y) {
    const float* row = &mid[std::size_t{sw} * y];
    std::uint8_t* o = &out[std::size_t{width} * y];
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = &tx.weights[tx.stride * x];
      const float* in = row + tx.start[x];
      float v = 0;
      for (std::uint32_t k = 0; k < tx.count[x]; ++k) v += w[k] * in[k];
      o[x] = to_byte(v);
    }
  });
  return out;
}

}  // namespace tq::output
