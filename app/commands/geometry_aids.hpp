#pragma once
// The small helpers the job editor calls while the operator works: the margin the printer marks
// need (marks_clearance), whether an output folder already holds a job's files
// (export_name_taken), a PDF handed to the page's renderer (read_file_b64) and the removal of the
// faint halo around an artwork (clean_artwork_alpha). validate_trueshape and cut_outlines are
// with the nesting commands (nesting.hpp), whose masks and rasters they share.

#include <cstdint>
#include <expected>
#include <string>

#include "app/state/app.hpp"
#include "app/state/app_state.hpp"
#include "core/export_options/export_options.hpp"
#include "core/job/records.hpp"

namespace tq::app {

/// The largest PDF read_file_b64 hands over, in bytes.
inline constexpr std::uint64_t kMaxPdfB64Bytes = 200'000'000;

/// The clearance in µm around the sheet: the style's inset (sheet output's `style_inset_mm`) when
/// marks are on, raised to 20 mm for
/// a QR code, 12 mm for the barcode, 15 mm for Fotoba bars.
std::int64_t marks_clearance_um(bool marks, output::RegMarkStyle style, bool qr, bool fotoba, bool barcode);

/// Whether `outDir` lists an entry starting with "{job}_{preset}_" (sanitised names).
bool check_export_name(const std::string& outDir, const std::string& jobName, const std::string& presetName);

/// The PDF at `path` as base64: "only .pdf" unless the name ends in ".pdf" (any case),
/// "PDF too large" above kMaxPdfB64Bytes, else the system's text when it cannot be read.
std::expected<std::string, std::string> read_file_b64(const std::string& path);

/// clean_artwork_alpha: every pixel whose alpha is above 0 and below `threshold` (0 counts as 1)
/// becomes transparent. When a pixel changed: the hash becomes "{hash}-clean{threshold}", a new
/// thumbnail is written, and the artwork's sources and caches are dropped so that everything
/// after follows the new pixels. "artwork not found"; a vector artwork is refused (its pixels are
/// a rendering of the vector source the export embeds); the cache folder is known before any
/// pixel changes, so a failure changes nothing.
std::expected<job::Artwork, std::string> clean_alpha_of_artwork(App& app, AppState& state, const std::string& id,
                                                                std::uint8_t threshold);

}  // namespace tq::app
