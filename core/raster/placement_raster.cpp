/*
 * Carries a placement from lookup to sheet pixels. A found piece yields an unrotated pixel size; a
 * RenderKey with such a size drives the resize and the turn, and the finished pieces are blended
 * into the sheet one row at a time. Keys and placed pieces hold plain pointers, so the rasters and
 * rendered pieces must outlive the calls that read them. Pixels keep straight alpha throughout,
 * which is why both blending and sampling weight colours by alpha and divide again.
 */
#include "core/raster/placement_raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tq::output {
namespace {

constexpr double kDegToRad = 0.017453292519943295;

std::uint32_t saturate_u32(double v) {
  // The negated test also sends NaN to 0, which a plain v <= 0 would let through to the cast.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Reads only the alpha bytes, every fourth from index 3; an image without pixels counts as opaque.
bool all_opaque(const image::RgbaImage& img) {
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) {
    if (img.pixels[i] != 255) return false;
  }
  return true;
}

}  // namespace

std::optional<SheetPiece> find_placement_artwork(const ItemRasters& rasters, const job::Placement& placement,
                                                 const std::map<std::string, job::BoxSize>& sizes) {
  const auto it = rasters.find(placement.itemId);
  // A null raster counts as no artwork, whereas an unknown item size merely leaves itemSizeUm
  // empty.
  if (it == rasters.end() || !it->second) return std::nullopt;
  SheetPiece piece{it->second, placement.xUm, placement.yUm, placement.wUm, placement.hUm, placement.rotationDeg, {}};
  if (const auto known = sizes.find(placement.itemId); known != sizes.end()) piece.itemSizeUm = known->second;
  return piece;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> placement_pixel_size(const SheetPiece& piece,
                                                                           std::uint32_t dpi) {
  const std::uint32_t w = um_to_px(piece.wUm, dpi);
  const std::uint32_t h = um_to_px(piece.hUm, dpi);
  const unsigned r = piece.rotationDeg % 180u;
  if (r == 0 || r == 90) {
    if (w == 0 || h == 0) return std::nullopt;
    // The box is already turned, so a 300 × 200 box at 90 degrees needs artwork resized to 200 ×
    // 300.
    return r == 0 ? std::pair{w, h} : std::pair{h, w};
  }
  const double theta = static_cast<double>(piece.rotationDeg) * kDegToRad;
  const double rw = piece.raster ? piece.raster->width : 0;
  const double rh = piece.raster ? std::max<double>(piece.raster->height, 1.0) : 1.0;
  // The lower bound keeps the aspect positive when the raster is missing or has no width.
  const double a = std::max(rw / rh, 1e-6);
  if (const auto stretched = job::stretched_piece_size(piece.wUm, piece.hUm, piece.rotationDeg, a, piece.itemSizeUm)) {
    return std::pair{std::max<std::uint32_t>(um_to_px(stretched->wUm, dpi), 1),
                     std::max<std::uint32_t>(um_to_px(stretched->hUm, dpi), 1)};
  }
  // Solves a·t·|cos| + t·|sin| = w for the unrotated height t; the box height plays no part. With
  // w = 300, aspect 2 and 45 degrees, t is about 141.4, giving 283 × 141.
  const double t = static_cast<double>(w) / (std::abs(std::cos(theta)) * a + std::abs(std::sin(theta)));
  return std::pair{std::max<std::uint32_t>(saturate_u32(std::round(a * t)), 1),
                   std::max<std::uint32_t>(saturate_u32(std::round(t)), 1)};
}

std::pair<std::uint32_t, std::uint32_t> rendered_size(const RenderKey& key) {
  const unsigned r = key.rotationDeg % 360u;
  if (r == 0 || r == 180) return {key.width, key.height};
  if (r == 90 || r == 270) return {key.height, key.width};
  const double theta = r * kDegToRad;
  const double s = std::abs(std::sin(theta));
  const double c = std::abs(std::cos(theta));
  const double w = key.width;
  const double h = key.height;
  // Rounded up so the turned corners are not cut off: 100 × 100 at 45 degrees spans 141.4 and gets
  // 142 × 142.
  return {std::max<std::uint32_t>(saturate_u32(std::ceil(s * h + c * w)), 1),
          std::max<std::uint32_t>(saturate_u32(std::ceil(c * h + s * w)), 1)};
}

RenderedPiece render_placement_raster(ResizeFilter filter, const RenderKey& key) {
  // key.raster is dereferenced unchecked and must not be null.
  return turn_resized_piece(resize_rgba(*key.raster, key.width, key.height, filter), key);
}

// Takes the resized image by value so that an unturned piece is moved through without a copy. The
// image must have the key's size: the free-angle branch takes its output box from the key but its
// source centre from the image.
RenderedPiece turn_resized_piece(image::RgbaImage sized, const RenderKey& key) {
  const std::uint32_t w0 = sized.width;
  const std::uint32_t h0 = sized.height;
  const unsigned r = key.rotationDeg % 360u;
  image::RgbaImage out;
  if (r == 0) {
    out = std::move(sized);
  } else if (r == 90 || r == 180 || r == 270) {
    out = r == 180 ? image::RgbaImage(w0, h0) : image::RgbaImage(h0, w0);
    for (std::uint32_t y = 0; y < h0; ++y) {
      for (std::uint32_t x = 0; x < w0; ++x) {
        // Maps each source pixel to its clockwise target. At 90 degrees the top-left pixel (0, 0)
        // goes to (h0 - 1, 0), the top-right corner.
        std::uint8_t* d = r == 90    ? out.at(h0 - 1 - y, x)
                          : r == 180 ? out.at(w0 - 1 - x, h0 - 1 - y)
                                     : out.at(y, w0 - 1 - x);
        std::memcpy(d, sized.at(x, y), 4);
      }
    }
  } else {
    const auto [ow, oh] = rendered_size(key);
    const double theta = r * kDegToRad;
    const RotationParams p{ow / 2.0, oh / 2.0, std::cos(theta), std::sin(theta), w0 / 2.0, h0 / 2.0};
    out = sample_rotated(ow, oh, p, sized);
  }
  // Worked out once here so that copy_rows_into_sheet can copy whole runs instead of testing each
  // pixel.
  const bool opaque = all_opaque(out);
  return RenderedPiece{std::move(out), opaque};
}

void copy_rows_into_sheet(std::uint32_t row, std::span<std::uint8_t> row_pixels, std::span<const PlacedPiece> pieces) {
  const auto sheet_w = static_cast<std::int64_t>(row_pixels.size() / 4);
  const auto y = static_cast<std::int64_t>(row);
  // List order is stacking order: later pieces are drawn over earlier ones.
  for (const PlacedPiece& placed : pieces) {
    const image::RgbaImage& img = placed.piece->image;
    if (y < placed.y || y >= placed.y + static_cast<std::int64_t>(img.height)) continue;
    const std::int64_t x0 = std::max<std::int64_t>(placed.x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(placed.x + static_cast<std::int64_t>(img.width), sheet_w);
    if (x0 >= x1) continue;
    // Skips the columns left of the sheet. A 10-pixel-wide piece at x = -3 on a 5-pixel sheet
    // gives x0 = 0 and x1 = 5, so five pixels are read from source column 3.
    const std::uint8_t* src = img.at(static_cast<std::uint32_t>(x0 - placed.x), static_cast<std::uint32_t>(y - placed.y));
    std::uint8_t* dst = row_pixels.data() + x0 * 4;
    const auto n = static_cast<std::size_t>(x1 - x0);
    if (placed.piece->opaque) {
      std::memcpy(dst, src, n * 4);
      continue;
    }
    for (std::size_t i = 0; i < n; ++i, src += 4, dst += 4) {
      if (src[3] == 255) {
        std::memcpy(dst, src, 4);
      } else if (src[3] != 0) {
        const float as = src[3] / 255.0f;
        const float ad = dst[3] / 255.0f;
        const float oa = as + ad - as * ad;
        if (oa == 0.0f) continue;
        for (int c = 0; c < 3; ++c) {
          // Straight-alpha colours must be weighted by their coverage and divided by the combined
          // alpha. The casts truncate: alpha 128 over 128 gives 191.7, stored as 191.
          const float v = (src[c] / 255.0f * as + dst[c] / 255.0f * ad * (1.0f - as)) / oa;
          dst[c] = static_cast<std::uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f));
        }
        dst[3] = static_cast<std::uint8_t>(std::clamp(oa * 255.0f, 0.0f, 255.0f));
      }
    }
  }
}

image::RgbaImage sample_rotated(std::uint32_t width, std::uint32_t height, const RotationParams& p,
                                const image::RgbaImage& source) {
  image::RgbaImage out(width, height);
  const auto sw = static_cast<std::int64_t>(source.width);
  const auto sh = static_cast<std::int64_t>(source.height);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* o = out.row(y);
    for (std::uint32_t x = 0; x < width; ++x, o += 4) {
      const double dx = x + 0.5 - p.ocx;
      const double dy = y + 0.5 - p.ocy;
      // Turns the output pixel's centre back into the source. The half pixels convert between
      // pixel indices and centres, so that at angle 0 with equal sizes each pixel maps exactly
      // onto itself.
      const double sx = p.cos * dx + p.sin * dy + p.scx - 0.5;
      const double sy = p.cos * dy - p.sin * dx + p.scy - 0.5;
      const double fi = std::floor(sx);
      const double fj = std::floor(sy);
      // Rejects positions whose four neighbours all lie outside; those just past the edge are
      // sorted out per neighbour below, which lets borders fade out.
      if (fi < -2.0 || fj < -2.0 || fi > static_cast<double>(sw) || fj > static_cast<double>(sh)) continue;
      const auto i = static_cast<std::int64_t>(fi);
      const auto j = static_cast<std::int64_t>(fj);
      const double fx = sx - fi;
      const double fy = sy - fj;
      const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      const std::int64_t xs[4] = {i, i + 1, i, i + 1};
      const std::int64_t ys[4] = {j, j, j + 1, j + 1};
      double a = 0.0;
      double c[3] = {0.0, 0.0, 0.0};
      for (int k = 0; k < 4; ++k) {
        if (xs[k] < 0 || ys[k] < 0 || xs[k] >= sw || ys[k] >= sh) continue;
        const std::uint8_t* s = source.at(static_cast<std::uint32_t>(xs[k]), static_cast<std::uint32_t>(ys[k]));
        // Weighting by alpha keeps hidden colours out of the result: an opaque red pixel and a
        // transparent one at half weight each give pure red with alpha 128.
        const double wa = weights[k] * s[3];
        a += wa;
        for (int ch = 0; ch < 3; ++ch) c[ch] += wa * s[ch];
      }
      if (a <= 0.0) continue;
      for (int ch = 0; ch < 3; ++ch) o[ch] = static_cast<std::uint8_t>(std::clamp(std::round(c[ch] / a), 0.0, 255.0));
      o[3] = static_cast<std::uint8_t>(std::clamp(std::round(a), 0.0, 255.0));
    }
  }
  return out;
}

}  // namespace tq::output
