#pragma once
// The program's PNG decoder (libpng's simplified reader): a PNG of any colour type and depth to
// 8-bit straight-alpha RGBA. Bytes in, raster out; nothing else.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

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

/// Reads and decodes a PNG file; the texts name the path ("cannot read PNG `{path}`: ...").
std::expected<image::RgbaImage, std::string> read_png_file(const std::filesystem::path& path);

/// Reads and decodes the PNG files at `paths`, in parallel, each file once however many entries
/// name it (files told apart by their identity on disk, by the path where there is none): per
/// entry the raster of its file, shared by the entries of that file, or the file's error text.
std::vector<std::expected<image::SharedRgba, std::string>> read_png_files_once(
    const std::vector<std::filesystem::path>& paths);

}  // namespace tq::import
