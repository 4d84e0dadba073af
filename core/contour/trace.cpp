#include "core/contour/trace.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "core/image/page_buffer.hpp"
#include "core/image/rgba_simd.hpp"

namespace tq::contour {
namespace {

constexpr std::uint32_t kUnreached = 2147483647U;
// Grids beyond this many cells (a very large outward offset) are refused with no paths.
constexpr std::uint64_t kMaxGridCells = std::uint64_t{1} << 26;

std::uint64_t point_key(EdgePoint p) {
  return (static_cast<std::uint64_t>(p.x + 4) << 32) | static_cast<std::uint64_t>(p.y + 4);
}

// The segments touching one edge point; on a closed boundary there are exactly two.
struct PointSegments {
  std::array<std::uint32_t, 2> seg{};
  std::uint32_t count = 0;
};

// Rows of the grid handled by one task of the sampling and the marching; the results are joined in
// row order, so they do not depend on the threads.
constexpr std::uint64_t kRowsPerTask = 32;

// True when one of the n RGBA pixels at p has alpha 128 or more (the top bit of its fourth byte),
// four pixels at a time.
bool any_alpha_from_half(const std::uint8_t* p, std::uint64_t n) {
  // The top bit of bytes 3 and 7 of a little-endian word: the alphas of two pixels.
  constexpr std::uint64_t kAlphaTops = 0x8000000080000000ull;
  std::uint64_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= n; i += 4) {
      std::uint64_t a, b;
      std::memcpy(&a, p + 4 * i, sizeof a);
      std::memcpy(&b, p + 4 * i + 8, sizeof b);
      if ((a | b) & kAlphaTops) return true;
    }
  }
  for (; i < n; ++i)
    if (p[4 * i + 3] >= 128) return true;
  return false;
}

// One grid row of a raster sampled one pixel per cell: 1 where the pixel's alpha is 128 or more.
void threshold_row(const std::uint8_t* src, std::uint64_t n, std::uint8_t* out) {
  for (std::uint64_t x = 0; x < n; ++x) out[x] = src[4 * x + 3] >> 7;
}

#if defined(__x86_64__) || defined(__i386__)
// The same, 16 pixels at a time: their alphas gathered with a byte shuffle, each top bit shifted
// down to the low bit of its byte.
__attribute__((target("ssse3"))) void threshold_row_ssse3(const std::uint8_t* src, std::uint64_t n, std::uint8_t* out) {
  const __m128i low_bits = _mm_set1_epi8(1);
  std::uint64_t x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128i al[4];
    for (int k = 0; k < 4; ++k) {
      al[k] = image::alphas_of_4(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (x + 4 * static_cast<std::uint64_t>(k)) * 4)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(_mm_srli_epi16(image::join_quarters(al), 7), low_bits));
  }
  threshold_row(src + 4 * x, n - x, out + x);
}
#endif

// The cells of one grid row at a time, each cell 1 where a pixel of its span of the raster has
// alpha 128 or more: one pixel per cell (the usual case: the piece box has the raster's proportions)
// or a box of pixels per cell, whose column spans are computed once instead of per cell.
class RowSampler {
 public:
  RowSampler(const image::RgbaImage& raster, std::uint64_t cols, std::uint64_t rows)
      : raster_(raster), cols_(cols), rows_(rows) {
    if (cols == raster.width && rows == raster.height) return;
    const std::uint64_t rw = raster.width;
    spans_.resize(cols);
    for (std::uint64_t v = 0; v < cols; ++v) {
      const std::uint64_t x0 = v * rw / cols;
      const std::uint64_t x1 = std::min((v + 1) * rw / cols + ((v + 1) * rw % cols != 0 ? 1 : 0), rw);
      spans_[v] = {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x1)};
    }
  }

  std::uint64_t rows() const { return rows_; }

  // Row u's cells into out[0, cols), which holds zeros.
  void sample(std::uint64_t u, std::uint8_t* out) const {
    const std::uint64_t rw = raster_.width;
    if (spans_.empty()) {
      const std::uint8_t* src = raster_.pixels.data() + u * rw * 4;
#if defined(__x86_64__) || defined(__i386__)
      if (image::has_ssse3()) {
        threshold_row_ssse3(src, cols_, out);
        return;
      }
#endif
      threshold_row(src, cols_, out);
      return;
    }
    const std::uint64_t rh = raster_.height;
    const std::uint64_t y0 = u * rh / rows_;
    const std::uint64_t y1 = std::min((u + 1) * rh / rows_ + ((u + 1) * rh % rows_ != 0 ? 1 : 0), rh);
    for (std::uint64_t v = 0; v < cols_; ++v) {
      const auto [x0, x1] = spans_[v];
      bool hit = false;
      for (std::uint64_t y = y0; y < y1 && !hit; ++y) hit = any_alpha_from_half(raster_.pixels.data() + (y * rw + x0) * 4, x1 - x0);
      if (hit) out[v] = 1;
    }
  }

 private:
  const image::RgbaImage& raster_;
  std::uint64_t cols_, rows_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;  // empty: one pixel per cell
};

// The whole grid of `gw` cells a row, the raster's rows and columns `pad` cells in from its edges.
void sample_raster(const RowSampler& sampler, std::uint64_t pad, std::uint64_t gw, std::span<std::uint8_t> grid) {
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, sampler.rows(), kRowsPerTask), [&](const tbb::blocked_range<std::uint64_t>& r) {
    for (std::uint64_t u = r.begin(); u != r.end(); ++u) sampler.sample(u, grid.data() + (pad + u) * gw + pad);
  });
}

std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The segments of the dual cells whose top-left corner lies in grid rows [i0, i1), from the grid
// rows `held` starts with (`first` and on). The outermost ring of the grid is always empty (the
// border is never filled by sampling and the offset never reaches it), so the dual cells that touch
// it or lie outside the grid are all case 0 and are not visited.
void march_rows(std::span<const std::uint8_t> held, std::int64_t first, std::int64_t w, std::int64_t i0, std::int64_t i1,
                std::vector<ContourSegment>& segs) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  for (std::int64_t i = i0; i < i1; ++i) {
    const std::uint8_t* a = held.data() + (i - first) * w;
    const std::uint8_t* b = a + w;
    std::int64_t j = 0;
    while (j < w - 1) {
      // Eight dual cells at once when their corners are all empty or all filled.
      if (j + 9 <= w) {
        const std::uint64_t top = load8(a + j);
        if ((top == 0 || top == kOnes) && load8(b + j) == top && load8(a + j + 1) == top && load8(b + j + 1) == top) {
          j += 8;
          continue;
        }
      }
      const int kase = a[j] + 2 * a[j + 1] + 4 * b[j + 1] + 8 * b[j];
      if (kase != 0 && kase != 15) {
        const EdgePoint L{2 * j, 2 * i + 1};
        const EdgePoint T{2 * j + 1, 2 * i};
        const EdgePoint R{2 * j + 2, 2 * i + 1};
        const EdgePoint B{2 * j + 1, 2 * i + 2};
        switch (kase) {
          case 1: case 14: segs.push_back({L, T}); break;
          case 2: case 13: segs.push_back({T, R}); break;
          case 3: case 12: segs.push_back({L, R}); break;
          case 4: case 11: segs.push_back({R, B}); break;
          case 5: segs.push_back({L, T}); segs.push_back({R, B}); break;
          case 6: case 9: segs.push_back({T, B}); break;
          case 7: case 8: segs.push_back({L, B}); break;
          case 10: segs.push_back({T, R}); segs.push_back({B, L}); break;
          default: break;
        }
      }
      ++j;
    }
  }
}

// The segments of a grid of h rows, marched in bands of rows on the pool and joined in row order;
// `band(i0, i1, segs)` marches the dual rows [i0, i1).
template <class Band>
std::vector<ContourSegment> march_bands(std::int64_t h, const Band& band) {
  const auto dual_rows = static_cast<std::uint64_t>(h - 1);
  const std::uint64_t tasks = (dual_rows + kRowsPerTask - 1) / kRowsPerTask;
  std::vector<std::vector<ContourSegment>> parts(tasks);
  tbb::parallel_for(std::uint64_t{0}, tasks, [&](std::uint64_t t) {
    const auto i0 = static_cast<std::int64_t>(t * kRowsPerTask);
    band(i0, std::min<std::int64_t>(i0 + static_cast<std::int64_t>(kRowsPerTask), h - 1), parts[t]);
  });
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<ContourSegment> segs;
  segs.reserve(total);
  for (auto& p : parts) {
    segs.insert(segs.end(), p.begin(), p.end());
    std::vector<ContourSegment>().swap(p);
  }
  return segs;
}

std::vector<ContourSegment> march(std::span<const std::uint8_t> grid, std::int64_t w, std::int64_t h) {
  if (w < 2 || h < 2) return {};
  return march_bands(h, [&](std::int64_t i0, std::int64_t i1, std::vector<ContourSegment>& segs) {
    march_rows(grid, 0, w, i0, i1, segs);
  });
}

// `march` of the sampled grid (`pad` empty cells around the raster's), each band sampling just the
// rows it marches: no grid of the whole raster is made.
std::vector<ContourSegment> march_sampled(const RowSampler& sampler, std::uint64_t pad, std::int64_t w, std::int64_t h) {
  if (w < 2 || h < 2) return {};
  const auto top = static_cast<std::int64_t>(pad);
  const auto bottom = top + static_cast<std::int64_t>(sampler.rows());  // the first border row below
  // Each thread's rows, used again by its next band.
  tbb::enumerable_thread_specific<std::vector<std::uint8_t>> rows_held;
  return march_bands(h, [&](std::int64_t i0, std::int64_t i1, std::vector<ContourSegment>& segs) {
    // Dual rows [i0, i1) read grid rows i0 .. i1.
    std::vector<std::uint8_t>& held = rows_held.local();
    held.assign(static_cast<std::size_t>((i1 - i0 + 1) * w), 0);
    for (std::int64_t r = std::max(i0, top); r <= i1 && r < bottom; ++r) {
      sampler.sample(static_cast<std::uint64_t>(r - top), held.data() + (r - i0) * w + top);
    }
    march_rows(held, i0, w, i0, i1, segs);
  });
}

std::vector<std::vector<EdgePoint>> stitch(const std::vector<ContourSegment>& segs) {
  std::unordered_map<std::uint64_t, PointSegments> index;
  index.reserve(segs.size() * 2);
  auto enter = [&](EdgePoint p, std::uint32_t s) {
    PointSegments& e = index[point_key(p)];
    if (e.count < 2) e.seg[e.count] = s;
    ++e.count;
  };
  for (std::uint32_t s = 0; s < segs.size(); ++s) {
    enter(segs[s].first, s);
    enter(segs[s].second, s);
  }
  std::vector<bool> used(segs.size(), false);
  std::vector<std::vector<EdgePoint>> paths;
  for (std::uint32_t s = 0; s < segs.size(); ++s) {
    if (used[s]) continue;
    used[s] = true;
    std::vector<EdgePoint> path{segs[s].first, segs[s].second};
    EdgePoint cur = segs[s].second;
    while (true) {
      const auto it = index.find(point_key(cur));
      if (it == index.end()) break;
      const PointSegments& e = it->second;
      const std::uint32_t known = e.count < 2 ? e.count : 2;
      std::uint32_t found = UINT32_MAX;
      for (std::uint32_t k = 0; k < known; ++k) {
        if (!used[e.seg[k]]) {
          found = e.seg[k];
          break;
        }
      }
      if (found == UINT32_MAX) break;
      used[found] = true;
      const EdgePoint next = segs[found].first == cur ? segs[found].second : segs[found].first;
      path.push_back(next);
      if (next == path.front()) break;
      cur = next;
    }
    if (path.size() > 3 && path.back() == path.front()) {
      path.pop_back();
      paths.push_back(std::move(path));
    }
  }
  return paths;
}

// The 3-4 chamfer passes over `d`, every value clamped at `cap`.
template <class T>
void chamfer_passes(T* d, std::uint64_t w, std::uint64_t h, std::uint32_t cap) {
  auto relax = [cap](T& v, T n, std::uint32_t cost) {
    const std::uint32_t c = std::min<std::uint32_t>(static_cast<std::uint32_t>(n) + cost, cap);
    if (c < v) v = static_cast<T>(c);
  };
  for (std::uint64_t y = 0; y < h; ++y) {
    T* row = d + y * w;
    const T* up = y > 0 ? row - w : nullptr;
    for (std::uint64_t x = 0; x < w; ++x) {
      T& v = row[x];
      if (x > 0) relax(v, row[x - 1], 3);
      if (up) {
        relax(v, up[x], 3);
        if (x > 0) relax(v, up[x - 1], 4);
        if (x + 1 < w) relax(v, up[x + 1], 4);
      }
    }
  }
  for (std::uint64_t y = h; y-- > 0;) {
    T* row = d + y * w;
    const T* down = y + 1 < h ? row + w : nullptr;
    for (std::uint64_t x = w; x-- > 0;) {
      T& v = row[x];
      if (x + 1 < w) relax(v, row[x + 1], 3);
      if (down) {
        relax(v, down[x], 3);
        if (x + 1 < w) relax(v, down[x + 1], 4);
        if (x > 0) relax(v, down[x - 1], 4);
      }
    }
  }
}

// Moves the outline of `grid` by g cells: shrinks for g > 0 (a cell stays filled when its chamfer
// distance to the nearest empty cell exceeds 3g), grows for g < 0 (a cell becomes filled when its
// distance to the nearest filled cell is at most 3|g|). Distances are clamped just above the limit,
// which keeps both tests exact and lets small offsets work in 16 bits.
template <class T>
void offset_cells(std::span<std::uint8_t> grid, std::uint64_t w, std::uint64_t h, std::uint64_t limit, bool shrink) {
  const auto cap = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit + 1, kUnreached));
  image::PageBuffer distances(grid.size() * sizeof(T));
  T* d = reinterpret_cast<T*>(distances.data());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const bool source = shrink ? grid[i] == 0 : grid[i] != 0;
    d[i] = source ? T{0} : static_cast<T>(cap);
  }
  chamfer_passes(d, w, h, cap);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = (shrink ? d[i] > limit : d[i] <= limit) ? 1 : 0;
}

bool inside(Point p, const Path& ring) {
  if (ring.size() < 2) return false;
  bool odd = false;
  for (std::size_t m = 0; m < ring.size(); ++m) {
    const Point a = ring[m];
    const Point b = ring[(m + 1) % ring.size()];
    if ((p.y < a.y) != (p.y < b.y) && p.x < (b.x - a.x) * ((p.y - a.y) / (b.y - a.y)) + a.x) odd = !odd;
  }
  return odd;
}

}  // namespace

std::vector<std::uint32_t> chamfer_distance(const std::vector<std::uint8_t>& grid, std::uint64_t w,
                                            std::uint64_t h) {
  std::vector<std::uint32_t> d(w * h);
  for (std::uint64_t i = 0; i < w * h; ++i) d[i] = grid[i] != 0 ? 0 : kUnreached;
  chamfer_passes(d.data(), w, h, kUnreached);
  return d;
}

std::vector<std::uint8_t> invert_cells(const std::vector<std::uint8_t>& grid) {
  std::vector<std::uint8_t> out(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) out[i] = grid[i] != 0 ? 0 : 1;
  return out;
}

std::vector<bool> outer_ring_flags(const std::vector<Path>& paths) {
  std::vector<bool> flags(paths.size(), true);
  for (std::size_t j = 0; j < paths.size(); ++j) {
    if (paths[j].empty()) continue;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      if (k != j && inside(paths[j].front(), paths[k])) {
        flags[j] = false;
        break;
      }
    }
  }
  return flags;
}

std::vector<Path> trace_contour(const image::RgbaImage& raster, std::int64_t wUm, std::int64_t hUm,
                                std::int64_t offsetUm, std::int64_t detail, bool holes) {
  if (wUm <= 0 || hUm <= 0 || raster.width == 0 || raster.height == 0) return {};
  if (raster.pixels.size() < raster.stride() * raster.height) return {};

  const double longest = static_cast<double>(std::max(raster.width, raster.height));
  const double cellUm =
      std::max(static_cast<double>(std::max(wUm, hUm)) / std::min(longest, 4096.0), 1.0);
  const auto cols = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(static_cast<double>(wUm) / cellUm)), 1);
  const auto rows = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(static_cast<double>(hUm) / cellUm)), 1);
  const double gf = std::round(static_cast<double>(offsetUm) / cellUm);  // halves away from zero
  if (gf > 1e9) return {};   // erodes any shape completely
  if (gf < -1e9) return {};  // a border no grid can hold
  const auto g = static_cast<std::int64_t>(gf);
  const std::uint64_t pad = g >= 0 ? 1 : 1 + static_cast<std::uint64_t>(-g);
  const std::uint64_t w = cols + 2 * pad;
  const std::uint64_t h = rows + 2 * pad;
  if (w > kMaxGridCells / h) return {};

  const RowSampler sampler(raster, cols, rows);
  std::vector<ContourSegment> segs;
  if (g == 0) {
    segs = march_sampled(sampler, pad, static_cast<std::int64_t>(w), static_cast<std::int64_t>(h));
  } else {
    // An offset needs the whole grid (up to 4096 cells a side, more with a wide border), in pages
    // of its own.
    image::PageBuffer cells(w * h);
    const std::span<std::uint8_t> grid = cells.span();
    sample_raster(sampler, pad, w, grid);
    const std::uint64_t limit = 3 * static_cast<std::uint64_t>(g > 0 ? g : -g);
    if (limit < 65535) {
      offset_cells<std::uint16_t>(grid, w, h, limit, g > 0);
    } else {
      offset_cells<std::uint32_t>(grid, w, h, limit, g > 0);
    }
    segs = march(grid, static_cast<std::int64_t>(w), static_cast<std::int64_t>(h));
  }
  std::vector<Path> paths;
  for (const std::vector<EdgePoint>& raw : stitch(segs)) {
    if (auto p = map_contour_paths(raw, static_cast<std::int64_t>(pad), cellUm, detail)) {
      paths.push_back(std::move(*p));
    }
  }
  if (holes) return paths;
  const std::vector<bool> outer = outer_ring_flags(paths);
  std::vector<Path> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (outer[i]) out.push_back(std::move(paths[i]));
  }
  return out;
}

}  // namespace tq::contour
