#pragma once
// SVG artwork: parsing (librsvg, no fonts: text draws nothing; nothing outside the bytes is ever
// loaded, neither files nor URLs), rendering to a straight-alpha RGBA raster at a resolution
// (cairo), conversion to a one-page PDF (cairo's PDF surface) and the SVG branch of the file
// import. The parser's and converter's failures are mapped onto this module's fixed texts.
// Before any tree is built, a document of more than 1,000,000 elements is refused, and gzip data
// is inflated to 128 MiB at most: past either the parse stops where it passes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/image/rgba_image.hpp"
#include "core/import/import.hpp"

namespace tq::import {

/// A parsed SVG: its document size in user units (96 to the inch) and the drawing.
class SvgDocument {
 public:
  float width() const { return width_; }
  float height() const { return height_; }
  /// The parser's handle (an RsvgHandle).
  void* handle() const { return handle_.get(); }
  /// Whether the drawing holds text, which it draws without (`svg_holds_text`).
  bool holds_text() const { return holds_text_; }

 private:
  friend std::expected<SvgDocument, ImportError> parse_svg(std::span<const std::uint8_t> bytes);
  std::shared_ptr<void> handle_;
  float width_ = 0;
  float height_ = 0;
  bool holds_text_ = false;
};

/// Parses SVG bytes, gzip-compressed ones too. Failures are `corrupt` with one of:
/// "provided data has not an UTF-8 encoding", "provided data has a malformed GZip content",
/// "the maximum number of SVG elements has been reached", "SVG has an invalid size",
/// "SVG data parsing failed cause {}".
std::expected<SvgDocument, ImportError> parse_svg(std::span<const std::uint8_t> bytes);

/// The drawing at `dpi` (scale dpi ÷ 96, no translation) as straight-alpha RGBA. Fails with
/// `unsupportedFeature` "zero-size SVG" for a document width or height of 0 or less, and with
/// `tooLarge` above 250,000,000 pixels.
std::expected<image::RgbaImage, ImportError> rasterize_svg_tree(const SvgDocument& svg, double dpi);

/// Parses and renders at `dpi`, cropped to the opaque pixels when they do not fill the raster.
std::expected<image::RgbaImage, ImportError> svg_to_raster(std::span<const std::uint8_t> bytes, double dpi);

/// A one-page PDF of the document, one user unit to the point. Failures are `corrupt` with the
/// parser's or the converter's message.
std::expected<std::vector<std::uint8_t>, ImportError> svg_to_pdf(std::span<const std::uint8_t> bytes);

/// The resolution SVG artwork is imported and rasterised at.
inline constexpr double kSvgImportDpi = 300.0;

/// The SVG branch of the file import: bytes read from `path`, rendered at 300 DPI; an artwork
/// whose drawing holds text is marked `unprintedText`.
std::expected<ImportedArtwork, ImportError> import_svg_bytes(const std::filesystem::path& path,
                                                             std::span<const std::uint8_t> bytes);

}  // namespace tq::import
