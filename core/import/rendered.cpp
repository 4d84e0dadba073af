/*
 * Builds an artwork record around a raster in memory and offers two pixel helpers, a scaled-down
 * copy and the clearing of faint alpha. artwork_from_rgba owns its raster and notes the full size
 * before it crops, so those steps must keep their order. scale_to_max_side returns a separate
 * image, while clear_faint_alpha changes the caller's pixels in place, in parallel.
 */
#include "core/import/rendered.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "core/json/saturating.hpp"
#include "core/raster/resize.hpp"

namespace tq::import {

ImportedArtwork artwork_from_rgba(std::string name, image::RgbaImage raster, double dpiX, double dpiY,
                                  job::SourceType source, std::string sourceHash) {
  job::Artwork art;
  art.id = new_artwork_id();
  art.name = std::move(name);
  art.sourceType = source;
  art.originalWPx = raster.width;
  art.originalHPx = raster.height;
  art.dpiX = dpiX;
  art.dpiY = dpiY;
  art.physicalWUm = px_to_um(raster.width, dpiX);
  art.physicalHUm = px_to_um(raster.height, dpiY);
  // A raster without pixels skips the scan and still yields a record.
  if (raster.width > 0 && raster.height > 0) {
    const OpaqueBounds bounds = opaque_bounds(raster);
    // Unlike import_raster, a raster with transparency but no opaque rectangle does not get
    // hasAlpha set here.
    if (bounds.rect && bounds.hasTransparency) {
      art.hasAlpha = true;
      art.transparentBoundsUm = px_rect_to_um(*bounds.rect, dpiX, dpiY);
      crop_to_bounds(raster, bounds.rect);
    }
  }
  art.sourceHash = std::move(sourceHash);
  art.colorMode = job::ColorMode::Rgb;
  art.isVector = source == job::SourceType::Svg || source == job::SourceType::Pdf;
  return {std::move(art), std::make_shared<const image::RgbaImage>(std::move(raster))};
}

bool fits_max_side(const image::RgbaImage& raster, std::uint32_t limit) {
  return raster.width <= limit && raster.height <= limit;
}

image::RgbaImage scale_to_max_side(const image::RgbaImage& raster, std::uint32_t limit) {
  if (fits_max_side(raster, limit)) return raster;
  // With a limit of 256, 1000 x 500 gives a factor of 0.256 and a result of 256 x 128.
  const double factor = static_cast<double>(limit) / static_cast<double>(std::max(raster.width, raster.height));
  const auto side = [&](std::uint32_t v) {
    // The minimum keeps thin images alive: at 2000 x 1 and a limit of 256 the short side would be
    // 0.128 and round to 0.
    return std::max<std::uint32_t>(1, json::round_saturating<std::uint32_t>(static_cast<double>(v) * factor));
  };
  return output::resize_rgba(raster, side(raster.width), side(raster.height), output::ResizeFilter::Triangle);
}

std::uint64_t clear_faint_alpha(std::span<std::uint8_t> pixels, std::uint8_t threshold) {
  if (threshold == 0) return 0;
  const std::size_t count = pixels.size() / 4;
  constexpr std::size_t kPixelsPerTask = std::size_t{1} << 16;
  // The ranges do not overlap, so tasks never write the same alpha byte, and their counts are
  // added at the end. Trailing bytes short of a whole pixel are left alone.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, count, kPixelsPerTask), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t changed) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          std::uint8_t& a = pixels[i * 4 + 3];
          if (a != 0 && a < threshold) {
            a = 0;
            ++changed;
          }
        }
        return changed;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
}

}  // namespace tq::import
