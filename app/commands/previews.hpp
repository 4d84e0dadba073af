#pragma once
// The sheet previews: render_preview (one sheet as the export composes it, at most 96 dpi,
// optionally soft-proofed through the printer's ICC profile) and marks_preview (the printer marks
// of every sheet as transparent overlays), and the preview raster cache every preview-quality
// computation reads (previews, cut outlines, ink coverage). The drawing is sheet output's
// (core/raster, core/marks); this file picks the rasters, the resolution and the colour proof.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>

#include "app/payloads/preview_request.hpp"
#include "app/payloads/replies.hpp"
#include "app/state/app_state.hpp"
#include "app/stores/stores.hpp"
#include "core/export_options/export_error.hpp"
#include "core/raster/placement_raster.hpp"

namespace tq::app {

/// The longer side of a cached preview raster, in pixels.
inline constexpr std::uint32_t kPreviewRasterMaxPx = 1200;
/// The highest resolution render_preview draws at.
inline constexpr std::uint32_t kPreviewDpiCap = 96;

/// Item id -> the preview raster of its artwork (items whose artwork is not loaded are absent).
/// Takes `artworks`, then `preview_rasters`; drops the entries of artworks no longer loaded and
/// makes the missing ones (the artwork's own raster when its longer side fits, else a bilinear
/// copy reduced to kPreviewRasterMaxPx).
output::ItemRasters preview_rasters_for_items(AppState& state, const std::map<std::string, std::string>& itemArtwork);

/// One sheet at `dpi`: the pieces, then the density bars and the marks the options ask for. Each
/// side is at least 1 pixel. Out of memory, before allocating, above 8,000,000,000 bytes. With a
/// `pieces` cache the rendered pieces of earlier calls are reused.
std::expected<image::RgbaImage, output::ExportError> render_sheet_raster(const output::ExportOptions& options,
                                                                         const output::ItemRasters& rasters,
                                                                         const job::Sheet& sheet, std::uint32_t dpi,
                                                                         output::ResizeFilter filter,
                                                                         output::RenderedPieceCache* pieces = nullptr);

/// Shows the raster as the printer of the ICC profile at `iccPath` would print it: sRGB to the
/// profile and back, perceptual intent, through the profile's own colour space (RGB, CMYK or
/// grey), so CMYK printer profiles work too. Alpha is kept. Errors: the system's text when the
/// file cannot be read, "bad ICC profile", "unsupported ICC transform"; the raster is then
/// unchanged. The profile is read on every call.
std::expected<void, std::string> soft_proof_raster(image::RgbaImage& raster, const std::string& iccPath);

/// The body of render_preview on the rasters gathered before: the sheet of index `sheetIndex`
/// ("no such sheet") at `dpi`, soft-proofed when `iccPath` is not empty (a failing profile is
/// skipped), as base64 PNG text stating its resolution. Pieces come from `pieces` when given.
std::expected<std::string, std::string> render_preview_task(const output::ExportOptions& options,
                                                            const std::string& iccPath,
                                                            const output::ItemRasters& rasters,
                                                            std::uint32_t sheetIndex, std::uint32_t dpi,
                                                            output::RenderedPieceCache* pieces = nullptr);

/// The resolution render_preview draws a request of `dpi` at: min(dpi, 96), at least 1.
std::uint32_t preview_render_dpi(std::uint32_t dpi);

/// render_preview before its body: the bar width checked, the rasters taken from the cache, the
/// printer profile's path from the settings; returns the body for the blocking pool, which reuses
/// the state's rendered pieces.
std::expected<std::function<std::expected<std::string, std::string>()>, std::string> prepare_render_preview(
    AppState& state, stores::SettingsStore& settings, const payloads::PreviewRequest& req);

/// The body of marks_preview: sheet index -> base64 PNG of its marks overlay at
/// `payloads::marks_overlay_dpi`; the empty map when the options draw no marks.
payloads::MarksPreviewImages marks_preview_task(const payloads::MarksPreviewRequest& req);

}  // namespace tq::app
