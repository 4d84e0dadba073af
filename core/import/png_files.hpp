#pragma once
// PNG files read from disk and decoded (by core/raster_formats/png_decode.hpp): one file, or many
// at once with each file decoded once however many entries name it. The texts name the path.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image/rgba_image.hpp"

namespace tq::import {

/// Reads and decodes a PNG file; the texts name the path ("cannot read PNG `{path}`: ...").
std::expected<image::RgbaImage, std::string> read_png_file(const std::filesystem::path& path);

/// Reads and decodes the PNG files at `paths`, in parallel, each file once however many entries
/// name it (files told apart by their identity on disk, by the path where there is none): per
/// entry the raster of its file, shared by the entries of that file, or the file's error text.
std::vector<std::expected<image::SharedRgba, std::string>> read_png_files_once(
    const std::vector<std::filesystem::path>& paths);

}  // namespace tq::import
