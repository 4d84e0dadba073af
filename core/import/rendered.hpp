#pragma once
// Rasters already in memory: the artwork of a raster rendered elsewhere (a PDF page drawn by the
// front end, a built-in sample), the scaled copy a thumbnail is made from, and the clearing of
// nearly invisible pixels. Nothing here reads or writes files.

#include <cstdint>
#include <span>
#include <string>

#include "core/image/rgba_image.hpp"
#include "core/import/import.hpp"
#include "core/job/records.hpp"

namespace tq::import {

/// The artwork of a raster made elsewhere, with a new id. When the raster has both opaque and
/// transparent pixels, `transparentBoundsUm` is set and the raster is cropped to its opaque bounds;
/// otherwise it stays whole. The caller sets `thumbPath`, `sourcePage` and `pdfBleedUm`.
ImportedArtwork artwork_from_rgba(std::string name, image::RgbaImage raster, double dpiX, double dpiY,
                                  job::SourceType source, std::string sourceHash);

/// The longer side of a thumbnail, in pixels.
inline constexpr std::uint32_t kThumbnailMaxSide = 256;

/// Whether neither side of the raster is longer than `limit` (no scaling needed).
bool fits_max_side(const image::RgbaImage& raster, std::uint32_t limit);

/// A copy of the raster whose longer side is at most `limit`: the raster unchanged when it fits,
/// else resized (bilinear) by limit ÷ longer side, each side rounded and at least 1.
image::RgbaImage scale_to_max_side(const image::RgbaImage& raster, std::uint32_t limit);

/// Sets the alpha of every pixel with 0 < alpha < threshold to 0, colours untouched; returns how
/// many pixels changed. `pixels` is RGBA, 4 bytes a pixel.
std::uint64_t clear_faint_alpha(std::span<std::uint8_t> pixels, std::uint8_t threshold);

}  // namespace tq::import
