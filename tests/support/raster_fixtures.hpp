#pragma once
// Small rasters for the sheet-raster tests.

#include <cstdint>
#include <memory>

#include "core/image/rgba_image.hpp"

namespace tq::output::testing {

/// A raster whose pixel (x, y) is (x, y, x + y, alpha) (bytes wrap).
inline image::RgbaImage gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  image::RgbaImage img(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = alpha;
    }
  }
  return img;
}

inline image::RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                              std::uint8_t a) {
  image::RgbaImage img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = a;
  }
  return img;
}

inline image::SharedRgba share(image::RgbaImage img) {
  return std::make_shared<const image::RgbaImage>(std::move(img));
}

}  // namespace tq::output::testing
