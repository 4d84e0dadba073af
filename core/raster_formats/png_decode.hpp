#pragma once
// The program's PNG decoder (libpng's simplified reader): a PNG of any colour type and depth to
// 8-bit straight-alpha RGBA. Bytes in, raster out; nothing else.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/image/decode_limits.hpp"
#include "core/image/rgba_image.hpp"

namespace tq::import {

/// What a PNG's header states: the pixel size and the bytes the image takes in its own format.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t decoded_bytes = 0;
};
/// The reader's text when the header cannot be read.
std::expected<PngHeader, std::string> png_header(std::span<const std::uint8_t> bytes);

/// Decodes a PNG to RGBA. Refused (with a text) when the image would take more than `max_bytes`
/// in its own sample format.
std::expected<image::RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes,
                                                        std::uint64_t max_bytes = image::kMaxDecodedImageBytes);

}  // namespace tq::import
