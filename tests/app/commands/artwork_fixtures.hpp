#pragma once
// Artworks put straight into AppState for the command tests: a disc on a transparent square, a
// filled rectangle, with or without faint edge pixels.

#include <cstdint>
#include <memory>
#include <string>

#include "app/state/app_state.hpp"
#include "core/image/rgba_image.hpp"

namespace tq::app::testing {

/// A `side` × `side` raster with an opaque red disc touching its edges; the corners transparent.
inline image::RgbaImage disc_raster(std::uint32_t side) {
  image::RgbaImage r(side, side);
  const double c = (side - 1) / 2.0;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x)
      if ((x - c) * (x - c) + (y - c) * (y - c) <= c * c) {
        auto* p = r.at(x, y);
        p[0] = 220, p[3] = 255;
      }
  return r;
}

/// A fully opaque raster of one colour.
inline image::RgbaImage filled_raster(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  image::RgbaImage r(w, h);
  for (std::size_t i = 0; i < r.pixels.size(); i += 4) {
    r.pixels[i + 1] = 120;
    r.pixels[i + 3] = alpha;
  }
  return r;
}

/// Loads `raster` as artwork `id` and answers the shared raster.
inline image::SharedRgba add_artwork(AppState& state, const std::string& id, image::RgbaImage raster,
                                     const std::string& hash = "hash") {
  auto shared = std::make_shared<const image::RgbaImage>(std::move(raster));
  job::Artwork a;
  a.id = id;
  a.name = id + ".png";
  a.originalWPx = shared->width;
  a.originalHPx = shared->height;
  a.hasAlpha = true;
  a.sourceHash = hash;
  state.artworks.lock()->insert_or_assign(id, LoadedArtwork{a, shared});
  return shared;
}

}  // namespace tq::app::testing
