/*
 * Fills both strips in one pass over the rows: the row number alone picks the patch colour, which
 * is then copied into b pixels at each strip's left offset.
 */
#include "core/marks/density_bars_raster.hpp"

#include <algorithm>

#include "core/raster/pixel_units.hpp"

namespace tq::output {

void draw_density_bars_raster(image::RgbaImage& raster, std::int64_t bar_um, std::int64_t offset_um,
                              std::uint32_t dpi) {
  static constexpr std::uint8_t kColours[5][4] = {
      {0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}};
  // At least one pixel, which also keeps the division by b below defined.
  const std::uint64_t b = std::max<std::uint32_t>(um_to_px(bar_um, dpi), 1);
  const std::uint64_t o = um_to_px(std::max<std::int64_t>(offset_um, 0), dpi);
  const std::uint64_t w = raster.width;
  // Past this check w - o - b cannot wrap and both runs stay inside the row.
  if (w < 2 * (o + b) || raster.height == 0) return;
  const std::uint64_t lefts[2] = {o, w - o - b};
  for (std::uint32_t y = 0; y < raster.height; ++y) {
    const std::uint8_t* colour = kColours[(y / b) % 5];
    for (const std::uint64_t x0 : lefts) {
      std::uint8_t* p = raster.at(static_cast<std::uint32_t>(x0), y);
      for (std::uint64_t i = 0; i < b; ++i, p += 4) std::copy(colour, colour + 4, p);
    }
  }
}

}  // namespace tq::output
