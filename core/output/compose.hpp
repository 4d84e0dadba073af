#pragma once
// Sheet rasters for the previews: the placed pieces composed into one RGBA raster of the sheet,
// the density bars drawn into it, and a transparent raster holding only the printer marks. The
// print output itself is the PDF; these rasters are views of it. Knows placements, rasters and
// the marks model; nothing of PDF or files.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"
#include "core/output/export_error.hpp"
#include "core/output/export_records.hpp"
#include "core/output/placement_raster.hpp"
#include "core/output/resize.hpp"

namespace tq::output {

/// Largest raster a sheet preview may allocate: width × height × 4 bytes.
inline constexpr std::uint64_t kMaxRasterBytes = 8'000'000'000ull;

/// width × height × 4 when it stays within `kMaxRasterBytes`, computed without overflow.
std::optional<std::uint64_t> raster_bytes(std::uint64_t width, std::uint64_t height);

/// The sheet (µm) at `dpi` with every piece drawn in list order: each distinct render key rendered
/// once in parallel, then the rows filled in parallel. Pieces that round to 0 pixels are left out;
/// pieces partly off the sheet are clipped. `OutOfMemory` when the sheet or a rendered piece would
/// exceed `kMaxRasterBytes` or memory runs out.
std::expected<image::RgbaImage, ExportError> compose_sheet_raster(std::int64_t width_um, std::int64_t height_um,
                                                                  std::uint32_t dpi,
                                                                  std::span<const SheetPiece> pieces,
                                                                  ResizeFilter filter);

/// The density-bar strips along the left and right edge: square patches of the bar size cycling
/// cyan, magenta, yellow, black, white from the top; nothing when both strips do not fit.
void draw_density_bars_raster(image::RgbaImage& raster, std::int64_t bar_um, std::int64_t offset_um, std::uint32_t dpi);

/// A transparent raster of the sheet (each side at least 1 pixel) holding only its printer marks,
/// or nothing when the sheet has no marks. `OutOfMemory` when the raster would exceed
/// `kMaxRasterBytes` or memory runs out.
std::expected<std::optional<image::RgbaImage>, ExportError> render_marks_overlay(const ExportOptions& options,
                                                                                 const job::Sheet& sheet,
                                                                                 std::uint32_t dpi);

}  // namespace tq::output
