#pragma once
// The artwork-intake commands: import_files (raster and SVG files), import_rendered (PDF pages
// rendered by the front end), import_order_csv (order lists), remove_artwork and prune_artworks;
// and the registration they share, which reuses an artwork of the same content, writes the
// thumbnail "thumbs/{sourceHash}.png" once per content and stores the artwork in `AppState`.
// Decoding is the import core's (core/import); this layer knows the state and the thumbnails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/thumbnails.hpp"
#include "app/payloads/import_payloads.hpp"
#include "app/state/app.hpp"
#include "app/state/app_state.hpp"
#include "core/import/import.hpp"

namespace tq::app {

using ImportResult = std::expected<import::ImportedArtwork, import::ImportError>;

/// The file import of one path with the operator's size fallback: `dpi` as it stands, `widthMm`
/// above 0 as pixel width × 25.4 ÷ widthMm (the width read with the codec of the file's
/// extension; no fallback when it cannot be read), anything else no fallback.
ImportResult import_with_fallback(const std::string& path, const std::optional<payloads::PhysicalFallback>& fallback);

/// The outcome of one import result: "needsDpi" or "error" for a failure (nothing stored); "ok"
/// with the loaded artwork of the same content when there is one; else the thumbnail is written
/// when missing and the artwork, its source path (and for SVG its vector path) are stored.
payloads::ImportOutcome register_imported_artwork(AppState& state, const std::filesystem::path& thumbs,
                                                  const std::string& path, ImportResult result);

/// The import of one path, for `import_and_register`.
using PathImport = std::function<ImportResult(const std::string&)>;

/// Imports `paths` and registers each in order, handing its index and outcome to `registered` as
/// soon as it and every path before it are done. A file is read and decoded once however many
/// entries name it (the same file under the same extension): the later entries answer what the
/// first gave, each under its own path. Imports run in parallel, at most one per thread at a time,
/// so that the rasters held are those registered and those of the imports in flight.
void import_and_register(const std::vector<std::string>& paths, const PathImport& import_one,
                         const std::filesystem::path& thumbs, AppState& state,
                         const std::function<void(std::size_t, payloads::ImportOutcome)>& registered);

/// Imports the paths and registers them in request order (`import_and_register`).
std::vector<payloads::ImportOutcome> import_files_task(const std::vector<std::string>& paths,
                                                       const std::optional<payloads::PhysicalFallback>& fallback,
                                                       const std::filesystem::path& thumbs, AppState& state);

/// Command import_files.
std::expected<std::vector<payloads::ImportOutcome>, std::string> import_files(
    App& app, AppState& state, std::vector<std::string> paths, std::optional<payloads::PhysicalFallback> fallback);

/// A rendered page (or any image the front end drew) as a "pdf" artwork: fails with "invalid
/// physical size" or the decoder's text; an image already loaded answers its record with path null.
std::expected<payloads::ImportOutcome, std::string> import_rendered_page(
    AppState& state, const std::filesystem::path& thumbs, const std::string& name, std::vector<std::uint8_t> bytes,
    double widthMm, double heightMm, const std::optional<std::string>& sourcePath,
    std::optional<std::uint32_t> sourcePage);

/// Command import_rendered: `pngB64` decoded (its decoder's text on failure), then the page.
std::expected<payloads::ImportOutcome, std::string> import_rendered(
    App& app, AppState& state, std::string name, std::string pngB64, double widthMm, double heightMm,
    std::optional<std::string> sourcePath, std::optional<std::uint32_t> sourcePage);

/// The rows of an order list: parsed, paths joined onto `csv_folder`, imported without a fallback
/// and registered in row order (`import_and_register`).
std::vector<payloads::OrderImportRow> import_order_csv_task(const std::string& text,
                                                            const std::optional<std::filesystem::path>& csv_folder,
                                                            const std::filesystem::path& thumbs, AppState& state);

/// Command import_order_csv.
std::expected<std::vector<payloads::OrderImportRow>, std::string> import_order_csv(App& app, AppState& state,
                                                                                   std::string path);

/// Command remove_artwork: the artwork's entries leave every map of AppState.
void remove_artwork(AppState& state, std::string id);
/// Command prune_artworks: only the artworks in `keep` stay in the maps of AppState.
void prune_artworks(AppState& state, std::vector<std::string> keep);

}  // namespace tq::app
