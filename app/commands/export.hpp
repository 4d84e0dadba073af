#pragma once
// The export of the job open in the editor (export_job) and what it leans on in AppState: the
// export rasters (brought up to the export resolution, registered from outside, dropped), the
// embeddable source of every item, the vector-source list of the page, the printer profile of the
// settings, the progress events and the hand-off of the finished export to the webhooks. Sheet
// output itself is core/export's; this file only gathers its inputs and hands them over.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/payloads/command_args.hpp"
#include "app/payloads/export_request.hpp"
#include "app/commands/webhook_handoff.hpp"
#include "app/payloads/replies.hpp"
#include "app/state/app.hpp"
#include "app/state/app_state.hpp"
#include "app/stores/stores.hpp"
#include "core/export/export_records.hpp"
#include "core/image/rgba_image.hpp"
#include "core/raster/placement_raster.hpp"

namespace tq::app {

/// What the export_job future hands its body.
struct ExportJobInput {
  output::ExportOptions options;
  std::string outDir;
  std::optional<std::string> colorMode;  // "rgb" or "cmyk"; none: no conversion
  payloads::ItemArtworkMap itemArtwork;
  std::uint32_t exportDpi = 0;
};

/// The item rasters of an export at `dpi`: SVG artworks whose resolution is below it are rendered
/// again from their SVG (in parallel, once per artwork, cached in `export_rasters`; a failed render
/// keeps the import raster); every item whose artwork is loaded gets the cached raster of at least
/// `dpi`, else its artwork's own.
output::ItemRasters ensure_export_rasters(AppState& state, const payloads::ItemArtworkMap& itemArtwork,
                                          std::uint32_t dpi);

/// The item ids of `itemArtwork` without a raster, in map order.
std::vector<std::string> items_missing_rasters(const payloads::ItemArtworkMap& itemArtwork,
                                               const output::ItemRasters& rasters);

/// The embeddable source of every item whose artwork is loaded: vector PDF pages and SVGs as PDF
/// pages, unchanged JPEG and CMYK TIFF files as they are, everything else as its raster; a file is
/// read once per call. Fails on a vector artwork whose source is gone or cannot be converted
/// (texts "sorgente vettoriale mancante per '{}': reimporta il PDF" / "... l'SVG", "{path}: {error}",
/// "conversione SVG '{}' fallita: {}", "'{}': tipo vettoriale sconosciuto").
std::expected<output::ItemSources, std::string> collect_artwork_sources(AppState& state,
                                                                        const payloads::ItemArtworkMap& itemArtwork);

/// The bytes of the ICC file of the setting `iccPath`; none when it is empty or unreadable.
image::SharedBytes load_icc_profile(const stores::SettingsStore& settings);

/// Emits "export-progress" {done, total}.
void emit_export_progress(App& app, std::uint64_t done, std::uint64_t total);

/// The body on the blocking pool: rasters, the missing-raster refusal ("missing rasters for items:
/// [\"a\", \"b\"]"), sources, the converter, sheet output. The written paths or the error text.
std::expected<std::vector<std::string>, std::string> export_job_task(App& app, ExportJobInput input);

/// The export_job future's checks on the worker: the density bars, the printer profile, the
/// colour conversion ("Ghostscript non trovato: installa gs o disattiva la conversione colori")
/// and the options; the body it returns runs export_job_task and hands a success to the webhooks
/// (hand_off_webhook).
std::expected<std::function<std::expected<std::vector<std::string>, std::string>()>, std::string> export_job(
    App& app, stores::SettingsStore& settings, payloads::ExportRequest req);

/// register_export_raster's future: decodes the base64 text (the decoder's error text) and returns
/// the body, register_export_raster_task.
std::expected<std::function<std::expected<void, std::string>()>, std::string> register_export_raster(
    App& app, std::string id, std::string pngB64, std::uint32_t dpi);

/// Decodes the image (format by content), crops it to its pixels of non-zero alpha and stores it
/// with `dpi` in `export_rasters` for a loaded artwork ("artwork not found" otherwise).
std::expected<void, std::string> register_export_raster_task(App& app, const std::string& id,
                                                             const std::vector<std::uint8_t>& bytes, std::uint32_t dpi);

/// Body of drop_export_rasters.
void clear_export_rasters(AppState& state);

/// Body of vector_sources: artwork id -> the vector file's path while it exists, or "embedded" for
/// an SVG artwork whose kept bytes are SVG text.
payloads::VectorSources list_vector_sources(AppState& state);

}  // namespace tq::app
