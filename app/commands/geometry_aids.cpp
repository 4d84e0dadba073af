/*
 * Measures and prepares what the job editor asks for around an artwork: the sheet margin that
 * printer marks need, a test for files already exported, a PDF as base64 text and the removal of
 * faint alpha. The first three keep no state. The cleaning works on a private copy of the raster
 * and swaps it into the shared artworks map under that map's lock, so a failure on the way leaves
 * the stored entry untouched.
 */
#include "app/commands/geometry_aids.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "core/base64/base64.hpp"
#include "core/export/export.hpp"
#include "core/export/output_file.hpp"
#include "core/files/user_file.hpp"
#include "core/import/rendered.hpp"
#include "core/marks/marks_layout.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace tq::app {
namespace fs = std::filesystem;

// The largest demand wins and demands are not added up: without marks, a QR code (20 mm) together
// with Fotoba bars (15 mm) gives 20000 µm. With no option set the result is 0.
std::int64_t marks_clearance_um(bool marks, output::RegMarkStyle style, bool qr, bool fotoba, bool barcode) {
  double mm = marks ? output::style_inset_mm(style, true) : 0.0;
  if (qr) mm = std::max(mm, 20.0);
  if (barcode) mm = std::max(mm, 12.0);
  if (fotoba) mm = std::max(mm, 15.0);
  // Rounds instead of truncating, so that a product just under a whole number of µm does not lose
  // one.
  return static_cast<std::int64_t>(std::llround(mm * 1000.0));
}

bool check_export_name(const std::string& outDir, const std::string& jobName, const std::string& presetName) {
  return output::export_prefix_exists(outDir, jobName, presetName);
}

std::expected<std::string, std::string> read_file_b64(const std::string& path) {
  std::string lower = path;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of a non-ASCII name can be. Only this copy is lowered; the file is read under the path
  // as given.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!lower.ends_with(".pdf")) return std::unexpected(std::string("only .pdf"));
  auto bytes = files::read_user_text(path, {kMaxPdfB64Bytes, "PDF too large"});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return base64::encode(*bytes);
}

namespace {

/// clear_faint_alpha over the rows in parallel; the number of pixels changed.
std::uint64_t clear_faint_alpha_parallel(image::RgbaImage& raster, std::uint8_t threshold) {
  // The row ranges are disjoint, so tasks write to the shared pixels without a lock. One task may
  // run the body over several ranges, which is why the count so far is passed in and added to;
  // std::plus joins the counts of separate tasks.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::uint32_t>(0, raster.height), std::uint64_t{0},
      [&](const tbb::blocked_range<std::uint32_t>& rows, std::uint64_t changed) {
        // Rows become a byte range: with a stride of 400, rows 10 to 14 (end excluded) start at
        // byte 4000 and span 1600 bytes.
        const std::size_t from = rows.begin() * raster.stride();
        const std::size_t len = (rows.end() - rows.begin()) * raster.stride();
        return changed + import::clear_faint_alpha(std::span(raster.pixels).subspan(from, len), threshold);
      },
      std::plus<>());
}

}  // namespace

std::expected<job::Artwork, std::string> clean_alpha_of_artwork(App& app, AppState& state, const std::string& id,
                                                                std::uint8_t threshold) {
  auto artworks = state.artworks.lock();
  const auto found = artworks->find(id);
  if (found == artworks->end() || !found->second.raster) return std::unexpected(std::string("artwork not found"));
  // A copy of the entry: every change below is made to it, and the map sees none of them before
  // insert_or_assign.
  LoadedArtwork loaded = found->second;
  if (loaded.artwork.isVector) {
    return std::unexpected(std::string("vector artworks keep their own transparency: nothing to clean"));
  }
  // Known before any pixel changes, so that a failure leaves the artwork as it was.
  if (app.cache_dir().empty()) return std::unexpected(std::string(kUnknownPath));
  const fs::path thumbs = app.thumbs_dir();

  // Others may hold the raster (a cache entry, an export running): they keep the old pixels.
  auto cleaned = std::make_shared<image::RgbaImage>(*loaded.raster);
  const std::uint8_t t = threshold == 0 ? 1 : threshold;
  // No pixel changed, so the record goes back with its old hash and thumbnail, and the copied
  // raster is dropped.
  if (clear_faint_alpha_parallel(*cleaned, t) == 0) return loaded.artwork;

  loaded.raster = cleaned;
  // New pixels need a new hash, as it also names the thumbnail: "ab12" cleaned with 8 becomes
  // "ab12-clean8", and cleaning that with 16 gives "ab12-clean8-clean16".
  loaded.artwork.sourceHash = fmt::format("{}-clean{}", loaded.artwork.sourceHash, threshold);
  std::error_code ec;
  fs::create_directories(thumbs, ec);  // a missing thumbnail is not an error
  const fs::path thumb = thumbs / (loaded.artwork.sourceHash + ".png");
  if (auto png = output::encode_png(import::scale_to_max_side(*cleaned, import::kThumbnailMaxSide), std::nullopt, 0)) {
    (void)output::write_output_file(thumb.string(), *png);
  }
  loaded.artwork.thumbPath = thumb.string();
  artworks->insert_or_assign(id, loaded);

  state.pixels_changed(id);
  return loaded.artwork;
}

}  // namespace tq::app
