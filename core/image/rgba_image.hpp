#pragma once
// The 8-bit RGBA raster every module passes around: straight (not premultiplied) red, green, blue,
// alpha per pixel, rows from the top, no padding between rows. A new raster is fully transparent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tq::image {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  RgbaImage() = default;
  RgbaImage(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}

  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return row(y) + static_cast<std::size_t>(x) * 4; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return row(y) + static_cast<std::size_t>(x) * 4;
  }
  bool operator==(const RgbaImage&) const = default;
};

/// A raster shared read-only between items and threads.
using SharedRgba = std::shared_ptr<const RgbaImage>;

/// Bytes shared read-only between items and threads (a PDF, JPEG or TIFF file, an ICC profile).
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

}  // namespace tq::image
