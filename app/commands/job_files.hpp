#pragma once
// The job-file commands: save_job, load_job, archive_job and the autosave (save_autosave,
// check_autosave, clear_autosave), with what they share: the gathering of the sources a job file
// embeds from AppState (`collect_job_assets`) and the decoding of one embedded source back into a
// raster (`decode_asset_raster`, also the batch export's). The job itself is the page's; the back
// end only adds the artworks' bytes when saving and takes them back into AppState when loading.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/app_state.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/job_file.hpp"
#include "core/job/records.hpp"

namespace tq::app {

/// The crash-recovery copy of the job, directly in the application-data folder.
inline constexpr const char* kAutosaveFileName = "autosave.tssjob";

/// The sources of the artworks, keyed by `sourceHash` (the imported file, else the kept bytes,
/// else the working raster as a PNG at the artwork's resolution; an artwork changed by an AI tool
/// always as its working raster) and, for "pdf" artworks, "vec:" + `sourceHash` (the PDF file,
/// else the kept PDF bytes). The first artwork of a key wins; an artwork with nothing gets no
/// asset. Holds `artworks`, `source_paths`, `source_bytes`, `vector_paths`, `vector_bytes` and
/// `originals` while it gathers. Never fails.
job::JobAssets collect_job_assets(AppState& state, const std::vector<job::Artwork>& artworks);

/// Writes the job file of the manifest with its collected assets at `path` (taken unchanged). A
/// manifest whose job file could not be read back (a `sourceHash` that is not a plain name) is
/// refused before anything is written. The error is the job-file error's text.
std::expected<void, std::string> write_job_file(AppState& state, const std::filesystem::path& path,
                                                const job::JobManifest& manifest);

/// The application-data folder (created with its parents) joined with "autosave.tssjob".
std::expected<std::filesystem::path, std::string> autosave_path(const App& app);

/// Whether the bytes begin as a PDF document ("%PDF-").
bool is_pdf_document(std::span<const std::uint8_t> bytes);

/// The raster of an embedded source: an SVG rendered at `dpi`, else at the artwork's `dpiX`, else
/// at 300 DPI; a "pdf" artwork kept as its PDF document (the back end draws no PDF) an opaque white
/// page of its `originalWPx` × `originalHPx`; when that fails, and for every other kind, the bytes
/// decoded as PNG, JPEG or TIFF (recognised by content) and cropped to their opaque pixels.
/// Failure: "corrupt embedded asset {name}: {cause}".
std::expected<image::RgbaImage, std::string> decode_asset_raster(const job::Artwork& artwork,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::optional<double> dpi);

/// The body of load_job: reads the job file, completes its preset's fallbacks, and puts every
/// artwork back into AppState (raster, kept bytes, kept vector bytes), with a thumbnail in the
/// cache's "thumbs" folder written when missing and `thumbPath` pointing at it; a "pdf" artwork
/// whose asset is its PDF document and that has no "vec:" asset keeps that PDF as its vector
/// bytes, so an export embeds the page. An artwork that
/// replaces a loaded one of other content drops what was made from the old content. Stops at the
/// first artwork without an asset ("asset missing for {name}") or whose asset does not decode;
/// the artworks before it stay loaded.
std::expected<job::JobManifest, std::string> open_job_file(const App& app, AppState& state,
                                                           const std::filesystem::path& path);

// Command bodies.
std::expected<void, std::string> save_job(AppState& state, const std::string& path, const job::JobManifest& manifest);
std::expected<job::JobManifest, std::string> load_job(App& app, AppState& state, const std::string& path);
std::expected<void, std::string> save_autosave(App& app, AppState& state, const job::JobManifest& manifest);
/// The autosave path as text when the file exists, else none (a failed query counts as none).
std::expected<std::optional<std::string>, std::string> check_autosave(App& app);
/// Deletes the autosave file when there is one.
std::expected<void, std::string> clear_autosave(App& app);
/// Writes the manifest into the job archive ("jobs" of the data folder) and answers its path.
std::expected<std::string, std::string> archive_job(App& app, AppState& state, const job::JobManifest& manifest);

}  // namespace tq::app
