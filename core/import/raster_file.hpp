#pragma once
// The import of one artwork file from disk: the kind chosen by the file-name extension (PNG, JPEG,
// TIFF here, SVG handed to the SVG import), the content hash, the colour mode, the decoded raster,
// the resolution from the file's metadata or the caller's fallback, the opaque bounds and the
// record. Touches nothing but the file it reads; safe to run for several files at once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/import/import.hpp"

namespace tq::import {

/// What the file-name extension says a file is.
enum class FileKind : std::uint8_t { Png, Jpeg, Tiff, Svg };

/// "png"; "jpg", "jpeg"; "tif", "tiff"; "svg", compared in ASCII lower case. None for any other
/// extension, a name without one (".png" and ".." have none) or an extension that is not text.
std::optional<FileKind> file_kind_from_name(const std::filesystem::path& path);

/// Imports one file. `fallbackDpi` is the resolution used for a raster file that states none of
/// its own (or states 0); SVG files ignore it. Fails with `noDpi` when neither gives a
/// resolution above 0.
std::expected<ImportedArtwork, ImportError> import_artwork_file(const std::filesystem::path& path,
                                                                std::optional<double> fallbackDpi);

/// An imported file with the bytes the import read, for a caller that also embeds them as they are.
struct ImportedFile {
  ImportedArtwork imported;
  image::SharedBytes bytes;
};

/// `import_artwork_file`, handing back the file's bytes beside the artwork (the file is read once).
std::expected<ImportedFile, ImportError> import_artwork_file_with_bytes(const std::filesystem::path& path,
                                                                        std::optional<double> fallbackDpi);

/// `import_artwork_file` on bytes already read from `path` (the path gives the kind and the name).
std::expected<ImportedArtwork, ImportError> import_artwork_bytes(const std::filesystem::path& path,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::optional<double> fallbackDpi);

/// The pixel width of a raster file read with the codec of the kind its name says; none for SVG,
/// for an unreadable file and for bytes of another format.
std::optional<std::uint32_t> raster_pixel_width(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace tq::import
