#include "core/import/import.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "core/image/page_buffer.hpp"
#include "core/json/saturating.hpp"
#include "core/text/utf8.hpp"

namespace tq::import {

std::string import_error_message(const ImportError& error) {
  switch (error.kind) {
    case ImportError::Kind::UnsupportedType: return "unsupported file type";
    case ImportError::Kind::Corrupt: return fmt::format("corrupt file: {}", error.text);
    case ImportError::Kind::NoDpi: return fmt::format("no DPI metadata ({}x{} px)", error.width, error.height);
    case ImportError::Kind::UnsupportedFeature: return fmt::format("unsupported feature: {}", error.text);
    case ImportError::Kind::TooLarge: return "image too large";
  }
  return {};
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::string content_hash(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // EVP_Digest with SHA-256 only fails when the library cannot allocate its context.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) length = 0;
  return to_hex(std::span(digest.data(), length));
}

std::int64_t px_to_um(double px, double dpi) { return json::round_saturating<std::int64_t>(px / dpi * 25.4 * 1000.0); }

job::RectUm px_rect_to_um(PixelRect rect, double dpiX, double dpiY) {
  return {px_to_um(rect.x, dpiX), px_to_um(rect.y, dpiY), px_to_um(rect.w, dpiX), px_to_um(rect.h, dpiY)};
}

namespace {

// What one band of rows holds: the extent of its opaque pixels and whether any alpha is below 255.
struct BoundsPart {
  std::uint32_t min_x = UINT32_MAX;
  std::uint32_t max_x = 0;
  std::uint32_t min_y = UINT32_MAX;
  std::uint32_t max_y = 0;
  bool transparent = false;

  void merge(const BoundsPart& o) {
    min_x = std::min(min_x, o.min_x);
    max_x = std::max(max_x, o.max_x);
    min_y = std::min(min_y, o.min_y);
    max_y = std::max(max_y, o.max_y);
    transparent = transparent || o.transparent;
  }
};

// True when every pixel of [p, p + n pixels) has alpha 255: the pixels are ANDed together in
// 8-byte words (a loop the compiler vectorises), then the alpha bytes of the result are checked.
bool all_alpha_full(const std::uint8_t* p, std::size_t n) {
  constexpr std::uint64_t kAlpha = 0xFF000000FF000000ULL;  // little-endian: byte 3 and byte 7
  std::uint64_t acc = ~std::uint64_t{0};
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    std::uint64_t w;
    std::memcpy(&w, p + i * 4, 8);
    acc &= w;
  }
  if ((acc & kAlpha) != kAlpha) return false;
  return i == n || p[i * 4 + 3] == 255;
}

void scan_row(const std::uint8_t* row, std::uint32_t width, std::uint32_t y, BoundsPart& part) {
  std::uint32_t first = 0;
  while (first < width && row[std::size_t{first} * 4 + 3] == 0) ++first;
  if (first == width) {
    part.transparent = true;
    return;
  }
  std::uint32_t last = width - 1;
  while (row[std::size_t{last} * 4 + 3] == 0) --last;
  part.min_x = std::min(part.min_x, first);
  part.max_x = std::max(part.max_x, last);
  part.min_y = std::min(part.min_y, y);
  part.max_y = std::max(part.max_y, y);
  if (part.transparent) return;
  if (first != 0 || last != width - 1) {
    part.transparent = true;
    return;
  }
  if (!all_alpha_full(row, width)) part.transparent = true;
}

// Rows of one task: enough work per task to amortise scheduling on large rasters.
constexpr std::uint32_t kRowsPerTask = 16;

}  // namespace

OpaqueBounds opaque_bounds(const image::RgbaImage& raster) {
  if (raster.width == 0 || raster.height == 0) return {};
  const std::uint32_t width = raster.width;
  const BoundsPart all = tbb::parallel_reduce(
      tbb::blocked_range<std::uint32_t>(0, raster.height, kRowsPerTask), BoundsPart{},
      [&](const tbb::blocked_range<std::uint32_t>& r, BoundsPart part) {
        for (std::uint32_t y = r.begin(); y != r.end(); ++y) scan_row(raster.row(y), width, y, part);
        return part;
      },
      [](BoundsPart a, const BoundsPart& b) {
        a.merge(b);
        return a;
      });
  OpaqueBounds out;
  out.hasTransparency = all.transparent;
  if (all.min_x != UINT32_MAX) out.rect = PixelRect{all.min_x, all.min_y, all.max_x - all.min_x + 1, all.max_y - all.min_y + 1};
  return out;
}

namespace {

// The rectangle clamped into the raster.
PixelRect clamp_rect(const image::RgbaImage& raster, PixelRect rect) {
  const std::uint32_t x = std::min(rect.x, raster.width);
  const std::uint32_t y = std::min(rect.y, raster.height);
  return {x, y, std::min(rect.w, raster.width - x), std::min(rect.h, raster.height - y)};
}

}  // namespace

image::RgbaImage crop_rgba(const image::RgbaImage& raster, PixelRect rect) {
  const PixelRect c = clamp_rect(raster, rect);
  image::RgbaImage out = blank_raster(c.w, c.h);
  for (std::uint32_t r = 0; r < c.h; ++r) std::memcpy(out.row(r), raster.at(c.x, c.y + r), out.stride());
  return out;
}

void crop_to_bounds(image::RgbaImage& raster, const std::optional<PixelRect>& rect) {
  if (!rect || (rect->w == raster.width && rect->h == raster.height)) return;
  const PixelRect c = clamp_rect(raster, *rect);
  const std::size_t stride = std::size_t{c.w} * 4;
  // Row r moves from (c.x, c.y + r) to offset r × stride, never past where it came from: the rows
  // can move front to back within the one buffer.
  for (std::uint32_t r = 0; r < c.h; ++r) std::memmove(raster.pixels.data() + r * stride, raster.at(c.x, c.y + r), stride);
  raster.width = c.w;
  raster.height = c.h;
  raster.pixels.resize(stride * c.h);
  if (raster.pixels.capacity() > 2 * raster.pixels.size()) {
    std::vector<std::uint8_t> smaller = image::zeroed_large(raster.pixels.size());
    std::memcpy(smaller.data(), raster.pixels.data(), smaller.size());
    raster.pixels = std::move(smaller);
  }
}

std::string new_artwork_id() {
  std::array<std::uint8_t, 16> b{};
  std::size_t filled = 0;
  while (filled < b.size()) {
    const ssize_t n = getrandom(b.data() + filled, b.size() - filled, 0);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled < b.size()) {
    // getrandom is missing or interrupted for good: the library's device reads the same source.
    std::random_device device;
    for (auto& byte : b) byte = static_cast<std::uint8_t>(device());
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex = to_hex(b);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::string artwork_name_from_path(const std::filesystem::path& path) {
  const std::string raw = path.filename().native();
  if (raw == "." || raw == "..") return {};
  return output::utf8_replacing_invalid(raw);
}

}  // namespace tq::import
