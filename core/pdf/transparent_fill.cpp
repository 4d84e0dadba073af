#include "core/pdf/transparent_fill.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/image/page_buffer.hpp"
#include "core/image/rgba_simd.hpp"

namespace tq::output {
namespace {

template <typename F>
void for_rows(std::uint32_t h, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h, 64), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y != r.end(); ++y) f(y);
  });
}

void bleed_with_flags(std::span<std::uint8_t> rgb, std::span<std::uint8_t> set, std::uint32_t w, std::uint32_t h);

// Turns alpha values into the fill's flags in place: 1 where alpha is not 0, else 0.
void alpha_to_flags(std::span<std::uint8_t> alpha) {
  for (std::uint8_t& a : alpha) a = a != 0;
}

}  // namespace

namespace {

/// Pixels [x0, w) of one row split one at a time; returns the AND of their alphas.
std::uint8_t split_pixels(const std::uint8_t* src, std::size_t x0, std::size_t w, std::uint8_t* c, std::uint8_t* a) {
  std::uint8_t all = 255;
  for (std::size_t x = x0; x < w; ++x) {
    std::uint32_t px;
    std::memcpy(&px, src + x * 4, 4);
    // Four bytes written, the fourth overwritten by the next pixel; the last pixel of a row
    // writes three.
    if (x + 1 < w) std::memcpy(c + x * 3, &px, 4);
    else std::memcpy(c + x * 3, &px, 3);
    a[x] = src[x * 4 + 3];
    all &= a[x];
  }
  return all;
}

#if defined(__x86_64__) || defined(__i386__)
/// One row, 16 pixels at a time with byte shuffles; the rest one at a time.
__attribute__((target("ssse3"))) std::uint8_t split_row_ssse3(const std::uint8_t* src, std::size_t w, std::uint8_t* c,
                                                               std::uint8_t* a) {
  const __m128i rgb_of = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  __m128i all = _mm_set1_epi8(-1);
  std::size_t x = 0;
  for (; x + 16 <= w; x += 16) {
    __m128i rgb[4], al[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (x + 4 * k) * 4));
      rgb[k] = _mm_shuffle_epi8(v, rgb_of);   // 12 bytes
      al[k] = image::alphas_of_4(v);          // 4 bytes
    }
    std::uint8_t* o = c + x * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(rgb[0], _mm_slli_si128(rgb[1], 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_or_si128(_mm_srli_si128(rgb[1], 4), _mm_slli_si128(rgb[2], 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_or_si128(_mm_srli_si128(rgb[2], 8), _mm_slli_si128(rgb[3], 4)));
    const __m128i alphas = image::join_quarters(al);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x), alphas);
    all = _mm_and_si128(all, alphas);
  }
  const bool opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) == 0xFFFF;
  return static_cast<std::uint8_t>(split_pixels(src, x, w, c, a) & (opaque ? 255 : 0));
}

#endif

}  // namespace

bool split_rgba_rows(const image::RgbaImage& img, std::uint32_t y0, std::uint32_t y1, std::span<std::uint8_t> rgb,
                     std::span<std::uint8_t> alpha) {
  const std::size_t w = img.width;
  std::uint8_t all = 255;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* src = img.row(y);
    std::uint8_t* c = rgb.data() + y * w * 3;
    std::uint8_t* a = alpha.data() + y * w;
#if defined(__x86_64__) || defined(__i386__)
    all &= image::has_ssse3() ? split_row_ssse3(src, w, c, a) : split_pixels(src, 0, w, c, a);
#else
    all &= split_pixels(src, 0, w, c, a);
#endif
  }
  return all == 255;
}

bool split_rgba_row(const image::RgbaImage& img, std::uint32_t y, std::uint8_t* rgb, std::uint8_t* alpha) {
  const std::uint8_t* src = img.row(y);
#if defined(__x86_64__) || defined(__i386__)
  return (image::has_ssse3() ? split_row_ssse3(src, img.width, rgb, alpha) : split_pixels(src, 0, img.width, rgb, alpha)) == 255;
#else
  return split_pixels(src, 0, img.width, rgb, alpha) == 255;
#endif
}

std::uint32_t first_visible_x(const image::RgbaImage& img, std::uint32_t y) {
  const std::uint8_t* src = img.row(y);
  for (std::uint32_t x = 0; x < img.width; ++x) {
    if (src[std::size_t{x} * 4 + 3] != 0) return x;
  }
  return img.width;
}

RowFill::RowFill(const image::RgbaImage& img, std::span<const std::uint32_t> first_visible)
    : width_(img.width), first_row_(img.height), rows_(img.height) {
  const std::uint32_t w = img.width;
  auto colour_at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.at(x, y);
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  // The colour the forward pass leaves at the start of a row: its own when visible, else the seed.
  auto start_colour = [&](std::uint32_t y) { return img.at(rows_[y].start, y)[3] != 0 ? colour_at(rows_[y].start, y) : rows_[y].seed; };
  std::uint32_t above_start = w;  // the start of the row above; the width: nothing set there
  for (std::uint32_t y = 0; y < img.height; ++y) {
    Row& row = rows_[y];
    const std::uint32_t own = std::min(first_visible[y], w);
    // The forward pass reaches a row from the row above at one pixel left of where that row's set
    // suffix starts (at 0 when it starts at 0), taking the colour there.
    const std::uint32_t from_above = above_start == w ? w : above_start == 0 ? 0 : above_start - 1;
    row.start = std::min(own, from_above);
    if (row.start < own) row.seed = start_colour(y - 1);
    if (row.start < w && first_row_ == img.height) {
      first_row_ = y;
      std::uint32_t last = w;
      while (img.at(last - 1, y)[3] == 0) --last;
      above_ = colour_at(last - 1, y);
    }
    above_start = row.start;
  }
}

void RowFill::fill_row(std::uint32_t y, std::uint8_t* rgb, const std::uint8_t* alpha) const {
  const std::uint32_t w = width_;
  if (y >= rows_.size() || first_row_ == rows_.size()) return;  // nothing visible: nothing to fill
  if (y < first_row_) {
    for (std::uint32_t x = 0; x < w; ++x) std::memcpy(rgb + std::size_t{x} * 3, above_.data(), 3);
    return;
  }
  const Row& row = rows_[y];
  std::uint8_t colour[3];
  std::memcpy(colour, alpha[row.start] != 0 ? rgb + std::size_t{row.start} * 3 : row.seed.data(), 3);
  for (std::uint32_t x = 0; x < row.start; ++x) std::memcpy(rgb + std::size_t{x} * 3, colour, 3);
  for (std::uint32_t x = row.start; x < w; ++x) {
    std::uint8_t* c = rgb + std::size_t{x} * 3;
    if (alpha[x] != 0) std::memcpy(colour, c, 3);
    else std::memcpy(c, colour, 3);
  }
}

bool split_rgba_planes(const image::RgbaImage& img, std::span<std::uint8_t> rgb, std::span<std::uint8_t> alpha) {
  std::atomic<bool> opaque{true};
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, img.height, 64), [&](const tbb::blocked_range<std::uint32_t>& r) {
    if (!split_rgba_rows(img, r.begin(), r.end(), rgb, alpha)) opaque.store(false, std::memory_order_relaxed);
  });
  return opaque.load();
}

std::vector<std::uint8_t> split_rgb_plane(const image::RgbaImage& img) {
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  std::vector<std::uint8_t> out(n * 3);
  if (img.pixels.size() >= n * 4) {
    image::PageBuffer alpha(n);
    split_rgba_planes(img, out, alpha.span());
  }
  return out;
}

std::vector<std::uint8_t> split_alpha_plane(const image::RgbaImage& img) {
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  std::vector<std::uint8_t> out(n, 0);
  if (img.pixels.size() >= n * 4) {
    for_rows(img.height, [&](std::uint32_t y) {
      const std::uint8_t* src = img.row(y);
      std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * img.width;
      for (std::size_t x = 0; x < img.width; ++x) dst[x] = src[x * 4 + 3];
    });
  }
  return out;
}

namespace {

constexpr std::uint64_t kAllSet = 0x0101010101010101ull;

// The next unset flag at or after `x` in a row of `w` flags (0 or 1), or `w`.
std::size_t next_unset(const std::uint8_t* flags, std::size_t x, std::size_t w) {
  const void* hit = x < w ? std::memchr(flags + x, 0, w - x) : nullptr;
  return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - flags) : w;
}

// The last unset flag before `end` in a row, or `w` when there is none.
std::size_t prev_unset(const std::uint8_t* flags, std::size_t end, std::size_t w) {
  while (end >= 8) {
    std::uint64_t word;
    std::memcpy(&word, flags + end - 8, 8);
    if (word != kAllSet) break;
    end -= 8;
  }
  while (end > 0) {
    if (flags[--end] == 0) return end;
  }
  return w;
}

}  // namespace

void bleed_transparent_colour(std::span<std::uint8_t> rgb, std::span<const std::uint8_t> alpha, std::uint32_t w,
                              std::uint32_t h) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (w == 0 || h == 0 || alpha.size() < n || rgb.size() < n * 3) return;
  image::PageBuffer set(n);
  std::copy_n(alpha.begin(), n, set.data());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1u << 20), [&](const tbb::blocked_range<std::size_t>& r) {
    alpha_to_flags(set.span().subspan(r.begin(), r.size()));
  });
  bleed_with_flags(rgb, set.span(), w, h);
}

namespace {

// The fill, with `set` holding 1 for every pixel whose alpha is not 0 and 0 elsewhere; `set` is
// used up.
void bleed_with_flags(std::span<std::uint8_t> rgb, std::span<std::uint8_t> set, std::uint32_t w, std::uint32_t h) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (w == 0 || h == 0 || set.size() < n || rgb.size() < n * 3) return;
  const std::size_t count = static_cast<std::size_t>(std::count(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(n), 1));
  if (count == 0 || count == n) return;

  const std::size_t cols = w;
  std::uint8_t* colour = rgb.data();
  // Pixel i takes the colour of pixel c and counts as set from then on.
  auto take = [&](std::size_t i, std::size_t c) {
    std::memcpy(colour + i * 3, colour + c * 3, 3);
    set[i] = 1;
  };
  // Pixels [i, i + count_run) all take the colour of pixel c: what a run of unset pixels does when each
  // takes its left (or, going backwards, its right) neighbour first.
  auto take_run = [&](std::size_t i, std::size_t count_run, std::size_t c) {
    std::uint8_t* dst = colour + i * 3;
    const std::uint8_t* src = colour + c * 3;
    for (std::size_t k = 0; k < count_run; ++k) std::memcpy(dst + k * 3, src, 3);
    std::memset(set.data() + i, 1, count_run);
  };

  // Forward: rows top to bottom, each left to right; only unset pixels are visited. Left is every
  // pixel's first choice, so once a pixel of a run of unset pixels is set the rest of the run
  // follows it.
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* row = set.data() + y * cols;
    const std::uint8_t* up = y > 0 ? row - cols : nullptr;
    const std::size_t base = y * cols;
    for (std::size_t x = next_unset(row, 0, cols); x < cols;) {
      const std::size_t i = base + x;
      if (x > 0 && row[x - 1]) {
        std::size_t end = x + 1;
        while (end < cols && row[end] == 0) ++end;
        take_run(i, end - x, i - 1);
        x = next_unset(row, end, cols);
        continue;
      }
      if (up != nullptr) {
        if (x == 0) {
          if (up[0]) take(i, i - cols);
          else if (cols > 1 && up[1]) take(i, i - cols + 1);
        } else if (up[x]) {
          take(i, i - cols);
        } else if (up[x - 1]) {
          take(i, i - cols - 1);
        } else if (x + 1 < cols && up[x + 1]) {
          take(i, i - cols + 1);
        }
      }
      x = next_unset(row, x + 1, cols);
    }
  }
  // Backward: rows bottom to top, each right to left, with the right neighbour first.
  for (std::size_t y = h; y-- > 0;) {
    std::uint8_t* row = set.data() + y * cols;
    const std::uint8_t* down = y + 1 < h ? row + cols : nullptr;
    const std::size_t base = y * cols;
    for (std::size_t x = prev_unset(row, cols, cols); x < cols;) {
      const std::size_t i = base + x;
      if (x + 1 < cols && row[x + 1]) {
        std::size_t start = x;
        while (start > 0 && row[start - 1] == 0) --start;
        take_run(base + start, x + 1 - start, i + 1);
        x = prev_unset(row, start, cols);
        continue;
      }
      if (down != nullptr) {
        if (down[x]) take(i, i + cols);
        else if (x + 1 < cols && down[x + 1]) take(i, i + cols + 1);
        else if (x > 0 && down[x - 1]) take(i, i + cols - 1);
      }
      x = prev_unset(row, x, cols);
    }
  }
}

}  // namespace

}  // namespace tq::output
