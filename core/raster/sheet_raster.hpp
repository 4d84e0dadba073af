#pragma once
// The sheet raster of the previews: the placed pieces composed into one RGBA raster of the sheet,
// and the memory limit every sheet raster keeps to. The print output itself is the PDF; this
// raster is a view of it. Knows placements and rasters; nothing of PDF, marks or files.

#include <cstdint>
#include <expected>
#include <optional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/export_options/export_error.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"
#include "core/raster/piece_cache.hpp"
#include "core/raster/placement_raster.hpp"
#include "core/raster/resize.hpp"

namespace tq::output {

/// Largest raster a sheet preview may allocate: width × height × 4 bytes.
inline constexpr std::uint64_t kMaxRasterBytes = 8'000'000'000ull;

/// width × height × 4 when it stays within `kMaxRasterBytes`, computed without overflow.
std::optional<std::uint64_t> raster_bytes(std::uint64_t width, std::uint64_t height);

/// The pieces of `sheet`: its placements (by `sheetIndex`) in list order, each with its item's
/// raster and known unrotated size; placements whose item has no raster are left out.
std::vector<SheetPiece> collect_sheet_draw_items(std::span<const job::Placement> placements, const job::Sheet& sheet,
                                                 const ItemRasters& rasters,
                                                 const std::map<std::string, job::BoxSize>& sizes = {});

/// The sheet (µm) at `dpi` with every piece drawn in list order: each distinct render key rendered
/// once in parallel, then the rows filled in parallel. Pieces that round to 0 pixels are left out;
/// pieces partly off the sheet are clipped. With a `cache`, pieces rendered by an earlier call are
/// taken from it and the new ones kept in it. `OutOfMemory` when the sheet or a rendered piece
/// would exceed `kMaxRasterBytes` or memory runs out.
std::expected<image::RgbaImage, ExportError> compose_sheet_raster(std::int64_t width_um, std::int64_t height_um,
                                                                  std::uint32_t dpi,
                                                                  std::span<const SheetPiece> pieces,
                                                                  ResizeFilter filter,
                                                                  RenderedPieceCache* cache = nullptr);

}  // namespace tq::output
