#pragma once
// Reading PNG files for the verbs that take them (libpng's simplified reader).
#include <optional>
#include <string>

#include <png.h>

#include "core/image/rgba_image.hpp"

namespace tq::tools {

// Decodes a PNG file of any colour type to 8-bit RGBA.
inline std::optional<image::RgbaImage> read_png(const std::string& path, std::string& error) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&img, path.c_str()) == 0) {
    error = "cannot read PNG `" + path + "`: " + img.message;
    return std::nullopt;
  }
  img.format = PNG_FORMAT_RGBA;
  image::RgbaImage out(img.width, img.height);
  if (png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    error = "cannot decode PNG `" + path + "`: " + img.message;
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

}  // namespace tq::tools
