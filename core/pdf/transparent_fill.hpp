#pragma once
// The planes of an RGBA raster as a PDF image takes them (RGB and alpha apart), and the colour of
// its transparent pixels filled in from their neighbours, so that a viewer's interpolation at the
// edges of the soft mask shows no dark fringe. Works on pixel planes only; nothing of PDF.

#include <array>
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

/// One row split into its colour (`rgb`, width × 3 bytes) and alpha (`alpha`, width bytes), on the
/// calling thread; true when every alpha of the row is 255.
bool split_rgba_row(const image::RgbaImage& raster, std::uint32_t y, std::uint8_t* rgb, std::uint8_t* alpha);

/// The first x of row y whose alpha is not 0, or the width when there is none.
std::uint32_t first_visible_x(const image::RgbaImage& raster, std::uint32_t y);

/// The fill of `bleed_transparent_colour` made row by row, each row on its own, so that no plane of
/// the whole raster is needed: the two passes leave every row a fill that is told by a few numbers,
/// worked out here once from each row's first pixel whose alpha is not 0. In a row with a visible
/// pixel, the forward pass sets a suffix [u, width): from u on every transparent pixel takes the
/// colour of the nearest set pixel on its left, the one at u (when transparent) that of the pixel
/// above u + 1, or above u when u is 0 (the "seed"); the backward pass gives the prefix [0, u) the
/// colour at u. The rows above the first visible one take, whole, the colour of that row's last
/// visible pixel. The colours come out byte for byte those of `bleed_transparent_colour`.
class RowFill {
 public:
  /// `first_visible[y]`: `first_visible_x` of each row of the raster.
  RowFill(const image::RgbaImage& raster, std::span<const std::uint32_t> first_visible);
  /// Fills row y's transparent pixels in `rgb` (its colour as split from the raster), using its
  /// alpha row `alpha`.
  void fill_row(std::uint32_t y, std::uint8_t* rgb, const std::uint8_t* alpha) const;

 private:
  struct Row {
    std::uint32_t start = 0;  // u: the first pixel set by the forward pass
    std::array<std::uint8_t, 3> seed{};  // the colour at u when its own alpha is 0
  };
  std::uint32_t width_ = 0;
  std::uint32_t first_row_ = 0;  // the first row with a visible pixel (the height: none)
  std::array<std::uint8_t, 3> above_{};  // the colour of the rows above it
  std::vector<Row> rows_;
};

/// Gives every pixel whose alpha is 0 the colour of a neighbour (two passes, forward and backward).
/// `rgb` is the w x h RGB plane, `alpha` the alpha plane; alpha is not changed.
void bleed_transparent_colour(std::span<std::uint8_t> rgb, std::span<const std::uint8_t> alpha, std::uint32_t w,
                              std::uint32_t h);

}  // namespace tq::output
