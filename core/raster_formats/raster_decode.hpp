#pragma once
// Decoding raster files (PNG, JPEG, TIFF, told apart by their first bytes) to 8-bit straight-alpha
// RGBA within the decoding budgets, and the plain reader of 8-bit CMYK TIFFs that the import falls
// back on. Bytes in, raster out.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/image/rgba_image.hpp"

namespace tq::import {

/// Why a decode failed: the codec's text, or the image has more pixels than allowed, or (with
/// its text) it would take more memory than the decoding budget.
struct DecodeFailure {
  bool too_large = false;
  std::string text;
  bool over_budget = false;
};

/// Decodes PNG, JPEG or TIFF bytes (the format recognised from the content) to RGBA. The image
/// may take at most `kMaxDecodedImageBytes` in the codec's own sample format (else `over_budget`,
/// its text naming the size and the limit) and at most `max_pixels` pixels (else `too_large`);
/// both are checked on the header, before the pixels are decoded. Grey is spread over R, G and B, a missing alpha is 255,
/// 16-bit samples are reduced to 8 bits, CMYK is converted to RGB.
std::expected<image::RgbaImage, DecodeFailure> decode_raster_image(std::span<const std::uint8_t> bytes,
                                                                   std::uint64_t max_pixels);

/// True when the bytes are a JPEG whose image data is whole: it decodes to its last line with no
/// error and without running out of data. A JPEG that ends early fails to decode with "the JPEG
/// data ends before the image is complete (the file is cut short)".
bool jpeg_decodes_whole(std::span<const std::uint8_t> bytes);

/// The most an 8-bit CMYK TIFF read by `cmyk_tiff_to_rgba` may take: 256 MiB of samples.
inline constexpr std::uint64_t kMaxCmykTiffBytes = 268'435'456;

/// The first image of an 8-bit CMYK TIFF without alpha, converted with R = (255 − C)(255 − K) ÷ 255
/// (likewise G from M and B from Y), A = 255. None when the file is not such an image or cannot
/// be read.
std::optional<image::RgbaImage> cmyk_tiff_to_rgba(std::span<const std::uint8_t> bytes);

/// The pixel size a PNG, JPEG or TIFF header states, read as the given format; none when the
/// bytes are not of that format or their header cannot be read.
enum class RasterFormat : std::uint8_t { Png, Jpeg, Tiff };
std::optional<std::pair<std::uint32_t, std::uint32_t>> raster_header_size(RasterFormat format,
                                                                          std::span<const std::uint8_t> bytes);

}  // namespace tq::import
