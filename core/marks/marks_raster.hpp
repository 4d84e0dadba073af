#pragma once
// The printer marks of one sheet drawn into an RGBA raster of the sheet (previews): the geometry
// of marks_layout in pixels, opaque black without blending, texts in a built-in 5 × 7 bitmap font.
// Writes pixels only; the PDF twin is marks_pdf. Also the transparent marks-only raster of a sheet.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/export_options/export_error.hpp"
#include "core/export_options/export_options.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"
#include "core/marks/marks.hpp"

namespace tq::output {

/// Draws every mark of the sheet at `dpi`: header, registration marks, Fotoba bars, barcode,
/// counter, sheet QR, piece QRs, group lines and group labels, in this order, clipped at the
/// raster's edges.
void draw_marks_raster(image::RgbaImage& raster, std::uint32_t dpi, const SheetMarks& marks);

/// Prints the text with its top-left corner at (x, y), every font dot a dot × dot square; a-z
/// print as A-Z, a character outside the font leaves a blank. Each character advances 6 dots.
void draw_bitmap_text(image::RgbaImage& raster, std::string_view text, std::uint32_t x, std::uint32_t y,
                      std::uint32_t dot, std::array<std::uint8_t, 4> colour);

/// Fills the disc of radius r pixels centred on (cx, cy).
void fill_disc(image::RgbaImage& raster, std::uint32_t cx, std::uint32_t cy, std::uint32_t r);

/// Which corners `draw_frame_marks` marks.
struct Corners {
  bool topLeft = true;
  bool topRight = true;
  bool bottomLeft = true;
  bool bottomRight = true;
};

/// L marks at the chosen corners: outer corner `inset` pixels from both edges, bars of `length`
/// and `thickness` pixels.
void draw_frame_marks(image::RgbaImage& raster, std::uint32_t inset, std::uint32_t length, std::uint32_t thickness,
                      Corners corners);

/// The dark modules of the payload's QR symbol as module × module squares, its top-left corner at
/// (x, y); nothing when the payload does not encode.
void draw_qr_raster(image::RgbaImage& raster, std::string_view payload, std::uint32_t x, std::uint32_t y,
                    std::uint32_t module);

/// A transparent raster of the sheet (each side at least 1 pixel) holding only its printer marks,
/// or nothing when the sheet has no marks. `OutOfMemory` when the raster would exceed
/// `kMaxRasterBytes` or memory runs out.
std::expected<std::optional<image::RgbaImage>, ExportError> render_marks_overlay(const ExportOptions& options,
                                                                                 const job::Sheet& sheet,
                                                                                 std::uint32_t dpi);

}  // namespace tq::output
