#pragma once
// The density bars of a sheet drawn into an RGBA raster of the sheet (previews); the PDF twin is
// density_bars_pdf.

#include <cstdint>

#include "core/image/rgba_image.hpp"

namespace tq::output {

/// The density-bar strips along the left and right edge: square patches of the bar size cycling
/// cyan, magenta, yellow, black, white from the top; nothing when both strips do not fit.
void draw_density_bars_raster(image::RgbaImage& raster, std::int64_t bar_um, std::int64_t offset_um, std::uint32_t dpi);

}  // namespace tq::output
