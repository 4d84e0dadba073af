#pragma once
// The planes of an RGBA raster as a PDF image takes them (RGB and alpha apart), and the colour of
// its transparent pixels filled in from their neighbours, so that a viewer's interpolation at the
// edges of the soft mask shows no dark fringe. Works on pixel planes only; nothing of PDF.

#include <cstdint>
#include <span>
#include <vector>

#include "core/image/rgba_image.hpp"

namespace tq::output {

/// R, G, B of every pixel, in parallel over rows.
std::vector<std::uint8_t> split_rgb_plane(const image::RgbaImage& raster);
/// The alpha of every pixel, in parallel over rows.
std::vector<std::uint8_t> split_alpha_plane(const image::RgbaImage& raster);
/// Both planes in one pass over the raster (`rgb` width × height × 3 bytes, `alpha` width × height),
/// in parallel over rows; true when every alpha is 255.
bool split_rgba_planes(const image::RgbaImage& raster, std::span<std::uint8_t> rgb, std::span<std::uint8_t> alpha);

/// The split of rows [y0, y1) alone, on the calling thread (the planes cover the whole raster);
/// true when every alpha of those rows is 255.
bool split_rgba_rows(const image::RgbaImage& raster, std::uint32_t y0, std::uint32_t y1, std::span<std::uint8_t> rgb,
                     std::span<std::uint8_t> alpha);

/// Turns alpha values into the fill's flags in place (1 where alpha is not 0, else 0), on the
/// calling thread; a plane may be turned piece by piece.
void alpha_to_flags(std::span<std::uint8_t> alpha);
/// The same fill for a caller done with the alpha plane, once the plane is turned into flags
/// (`alpha_to_flags`), on the calling thread; the flags are used up.
void bleed_transparent_colour_with_flags(std::span<std::uint8_t> rgb, std::span<std::uint8_t> flags, std::uint32_t w,
                                         std::uint32_t h);

/// Gives every pixel whose alpha is 0 the colour of a neighbour (two passes, forward and backward).
/// `rgb` is the w x h RGB plane, `alpha` the alpha plane; alpha is not changed.
void bleed_transparent_colour(std::span<std::uint8_t> rgb, std::span<const std::uint8_t> alpha, std::uint32_t w,
                              std::uint32_t h);

}  // namespace tq::output
