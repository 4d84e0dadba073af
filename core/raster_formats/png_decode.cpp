/*
 * Reads PNG headers and pixels through libpng's simplified API, with the size check placed between
 * reading the header and allocating the raster.
 */
#include "core/raster_formats/png_decode.hpp"

#include <png.h>

#include "core/image/page_buffer.hpp"
#include "core/raster_formats/decode_budget.hpp"

namespace tq::import {
namespace {

// The simplified reader's handle, freed on every path.
struct PngImage {
  png_image img{};
  // libpng refuses a png_image whose version is not set before the first call.
  PngImage() { img.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&img); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

std::expected<PngHeader, std::string> png_header(std::span<const std::uint8_t> bytes) {
  PngImage p;
  // The message lives inside p, so it is copied into a string before p is destroyed.
  if (png_image_begin_read_from_memory(&p.img, bytes.data(), bytes.size()) == 0) return std::unexpected(std::string(p.img.message));
  // The image in its own format: channels × bytes per channel for every pixel.
  return PngHeader{p.img.width, p.img.height, std::uint64_t{p.img.width} * p.img.height * PNG_IMAGE_PIXEL_SIZE(p.img.format)};
}

std::expected<image::RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
  PngImage p;
  if (png_image_begin_read_from_memory(&p.img, bytes.data(), bytes.size()) == 0) return std::unexpected(std::string(p.img.message));
  // Must come before the format is changed, as the macro measures the file's own format: 1000 x
  // 1000 pixels of 16-bit RGBA count as 8,000,000 bytes.
  if (std::uint64_t{p.img.width} * p.img.height * PNG_IMAGE_PIXEL_SIZE(p.img.format) > max_bytes) {
    return std::unexpected(over_budget_text(p.img.width, p.img.height, max_bytes));
  }
  p.img.format = PNG_FORMAT_RGBA;
  image::RgbaImage out = image::blank_raster(p.img.width, p.img.height);
  // A row stride of 0 means rows packed without gaps.
  if (png_image_finish_read(&p.img, nullptr, out.pixels.data(), 0, nullptr) == 0) return std::unexpected(std::string(p.img.message));
  return out;
}

}  // namespace tq::import
