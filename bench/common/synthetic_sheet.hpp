#pragma once
// A synthetic sheet raster that looks like nested artwork: pieces with gradients and flat shapes on
// a transparent sheet, transparent gutters between them. Full size 6,000 x 10,000 px; a smoke run
// (TQ_BENCH_SMOKE set) uses 600 x 1,000.

#include <cstdint>
#include <cstdlib>

#include <tbb/parallel_for.h>

#include "core/image/rgba_image.hpp"

namespace tq::bench {

inline bool smoke_run() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

inline image::RgbaImage synthetic_sheet() {
  const std::uint32_t w = smoke_run() ? 600 : 6000;
  const std::uint32_t h = smoke_run() ? 1000 : 10000;
  image::RgbaImage img(w, h);
  constexpr std::uint32_t piece_w = 560, piece_h = 740, gutter = 40;
  tbb::parallel_for(std::uint32_t{0}, h, [&](std::uint32_t y) {
    std::uint32_t noise = y * 2654435761u;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t px = x % (piece_w + gutter), py = y % (piece_h + gutter);
      if (px >= piece_w || py >= piece_h) continue;  // transparent gutter
      const std::uint32_t piece = (x / (piece_w + gutter)) * 7 + (y / (piece_h + gutter)) * 13;
      std::uint8_t* p = img.at(x, y);
      const int cx = static_cast<int>(px) - 280, cy = static_cast<int>(py) - 370;
      const bool disc = cx * cx + cy * cy < 200 * 200;
      const bool band = (py / 90) % 3 == 1 && px > 60 && px < 500;
      if (piece % 5 == 0 && (cx * cx + cy * cy > 330 * 330)) continue;  // round sticker: transparent corners
      noise = noise * 1664525u + 1013904223u;
      if (disc) {  // flat colour with a little grain
        p[0] = static_cast<std::uint8_t>(200 + (piece % 40));
        p[1] = static_cast<std::uint8_t>(40 + ((noise >> 29) & 3));
        p[2] = 60;
      } else if (band) {  // flat band
        p[0] = 20;
        p[1] = static_cast<std::uint8_t>(100 + piece % 100);
        p[2] = 180;
      } else {  // gradient background
        p[0] = static_cast<std::uint8_t>(px * 255 / piece_w);
        p[1] = static_cast<std::uint8_t>(py * 255 / piece_h);
        p[2] = static_cast<std::uint8_t>((px + py + piece * 10) & 255);
      }
      p[3] = 255;
    }
  });
  return img;
}

}  // namespace tq::bench
