/*
 * Moves a job between AppState and a zip job file, in both directions. Saving checks the manifest,
 * gathers one block of bytes per content key while the source maps are locked, and writes the zip
 * once those locks are released. Loading reads the zip, decodes the assets in parallel, writes the
 * thumbnails in parallel and then stores the artworks one by one in list order, with the
 * `artworks` lock held throughout. The autosave and the archive go through the same steps with
 * another target path. A failure that ends a command travels as text in its std::expected.
 */
#include "app/commands/job_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "app/commands/thumbnails.hpp"
#include "app/stores/archive.hpp"
#include "core/image/decode_limits.hpp"
#include "core/import/import.hpp"
#include "core/import/source_file.hpp"
#include "core/import/svg.hpp"
#include "core/job/preset_geometry.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "core/raster_formats/raster_decode.hpp"
#include "core/text/utf8.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

// Takes the vector over by move, so wrapping a large file copies none of its bytes. The const
// content lets a job's assets and AppState hold one buffer together.
image::SharedBytes share(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

/// The whole artwork file, or nothing when it cannot be read.
image::SharedBytes read_whole(const fs::path& path) {
  auto bytes = import::read_artwork_file(path);
  // A read error becomes null instead of failing the save, so the caller can go on to its next
  // source.
  return bytes ? share(std::move(*bytes)) : nullptr;
}

/// The resolution chunk of a saved raster: dpiX rounded and saturated, 300 without one.
std::uint32_t png_dpi(const job::Artwork& a) {
  if (!a.dpiX) return 300;
  const double d = std::round(*a.dpiX);
  if (!(d > 0)) return 0;  // NaN and negatives saturate to 0
  // The range is tested before the cast because converting a double outside the target's range is
  // undefined. 299.6 gives 300, -5 gives 0 and 1e12 gives 4294967295.
  if (d >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(d);
}

// The last resort of `collect_job_assets`. The parallel encoder goes first and the plain one runs
// only when it gives nothing; null means that there was no raster or that both failed.
image::SharedBytes raster_png(const LoadedArtwork& loaded) {
  if (!loaded.raster) return nullptr;
  const image::RgbaImage& r = *loaded.raster;
  const std::uint32_t dpi = png_dpi(loaded.artwork);
  auto png = output::encode_png_parallel(r.pixels, r.width, r.height, false, dpi);
  if (!png) png = output::encode_png(r, dpi, 0);
  return png ? share(std::move(*png)) : nullptr;
}

std::string job_error_text(const job::JobFileError& e) { return job::job_file_error_message(e); }

/// What stands in for the raster of a PDF page kept as the PDF itself: the back end draws no PDF,
/// so an opaque white page of the size it was rendered at on import (the page box is its outline
/// for nesting and cut contours; the print embeds the page itself).
std::expected<image::RgbaImage, std::string> pdf_page_stand_in(const job::Artwork& artwork) {
  // Held in 64 bits so that the product of two 32-bit sides does not wrap before it meets the
  // pixel limit: 70000 × 70000 is 4900000000, more than 32 bits hold.
  const std::uint64_t w = artwork.originalWPx;
  const std::uint64_t h = artwork.originalHPx;
  if (w == 0 || h == 0) {
    return std::unexpected(fmt::format("corrupt embedded asset {}: a PDF page without its pixel size", artwork.name));
  }
  // On loading, the sizes come from the job file, so the limit has to be tested before the page is
  // allocated.
  if (w * h > image::kMaxImportPixels) return std::unexpected(fmt::format("corrupt embedded asset {}: image too large", artwork.name));
  image::RgbaImage page(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  std::fill(page.pixels.begin(), page.pixels.end(), std::uint8_t{255});
  return page;
}

// The last step of `write_job_file` and `save_autosave`; both run `check_writable` and
// `collect_job_assets` before it.
std::expected<void, std::string> write_with_assets(const fs::path& path, const job::JobManifest& manifest,
                                                   const job::JobAssets& assets) {
  if (auto written = job::write_job_zip(path, manifest, assets); !written) {
    return std::unexpected(job_error_text(written.error()));
  }
  return {};
}

/// The writers' refusal of a manifest the reader would refuse: an input/output failure of the
/// writer, like every other.
std::expected<void, std::string> check_writable(const job::JobManifest& manifest) {
  // Both ways of saving call this before they lock the source maps and read files, so a refused
  // manifest costs neither.
  if (auto plain = job::check_source_hashes(manifest); !plain) {
    return std::unexpected(job_error_text(job::JobFileError::io(plain.error())));
  }
  return {};
}

}  // namespace

bool is_pdf_document(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kMagic = "%PDF-";
  // The size is tested first because std::equal reads five bytes without looking for the end of
  // `bytes`; empty input gives false. The mark counts at offset 0 only.
  return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

// Goes over the list twice, for the plain hash keys and then for the "vec:" keys. Each source is
// optional: an imported file deleted since then falls through to the kept bytes, and without those
// to the raster.
job::JobAssets collect_job_assets(AppState& state, const std::vector<job::Artwork>& artworks) {
  // One call locks all the maps used here and holds them until the return, so every artwork is
  // gathered from the same state. File reads and PNG encoding happen under these locks.
  auto held = state.lock_sources();
  auto& loaded = held.artworks;
  auto& sourcePaths = held.source_paths;
  auto& sourceBytes = held.source_bytes;
  auto& vectorPaths = held.vector_paths;
  auto& vectorBytes = held.vector_bytes;
  auto& originals = held.originals;
  job::JobAssets assets;
  for (const job::Artwork& a : artworks) {
    // Artworks of equal content share one entry. The key exists only once bytes were found, so
    // when the first artwork yields nothing, a later one with the same hash still gets its try.
    if (assets.contains(a.sourceHash)) continue;
    // A changed artwork's file and kept bytes are its content before the change.
    const bool changed = originals->contains(a.id);
    image::SharedBytes bytes;
    if (!changed) {
      if (auto p = sourcePaths->find(a.id); p != sourcePaths->end()) bytes = read_whole(p->second);
      if (!bytes) {
        if (auto b = sourceBytes->find(a.id); b != sourceBytes->end()) {
          // A kept entry that is null counts as an empty file: it is saved as zero bytes and does
          // not fall through to the raster.
          bytes = b->second ? b->second : share({});
        }
      }
    }
    if (!bytes) {
      if (auto l = loaded->find(a.id); l != loaded->end()) bytes = raster_png(l->second);
    }
    if (bytes) assets.emplace(a.sourceHash, std::move(bytes));
  }
  for (const job::Artwork& a : artworks) {
    if (a.sourceType != job::SourceType::Pdf) continue;
    // The prefix keeps the PDF apart from the asset under the bare hash, so one artwork can carry
    // both a raster and its vector source.
    const std::string key = "vec:" + a.sourceHash;
    if (assets.contains(key)) continue;
    image::SharedBytes bytes;
    if (auto p = vectorPaths->find(a.id); p != vectorPaths->end()) bytes = read_whole(p->second);
    if (!bytes) {
      // A null entry is passed over here, unlike in `source_bytes` above. Without a "vec:" key the
      // loader looks whether the plain asset is itself a PDF.
      if (auto b = vectorBytes->find(a.id); b != vectorBytes->end() && b->second) bytes = b->second;
    }
    if (bytes) assets.emplace(key, std::move(bytes));
  }
  return assets;
}

std::expected<void, std::string> write_job_file(AppState& state, const fs::path& path, const job::JobManifest& manifest) {
  if (auto ok = check_writable(manifest); !ok) return ok;
  // The assets share ownership of their buffers, so the zip can be written after the locks are
  // gone, and an artwork removed meanwhile does not free bytes still being written.
  const job::JobAssets assets = collect_job_assets(state, manifest.artworks);
  return write_with_assets(path, manifest, assets);
}

// All the autosave commands come through here, so checking for or clearing an autosave creates the
// data folder too. A folder that already exists is no error.
std::expected<fs::path, std::string> autosave_path(const App& app) {
  if (app.data_dir().empty()) return std::unexpected(std::string(kUnknownPath));
  std::error_code ec;
  fs::create_directories(app.data_dir(), ec);
  if (ec) return std::unexpected(ec.message());
  return app.data_dir() / kAutosaveFileName;
}

std::expected<image::RgbaImage, std::string> decode_asset_raster(const job::Artwork& artwork,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::optional<double> dpi) {
  if (artwork.sourceType == job::SourceType::Svg) {
    // A given `dpi` of 150 wins over a `dpiX` of 600. `open_job_file` passes none, so there the
    // artwork's own resolution applies.
    const double at = dpi ? *dpi : artwork.dpiX ? *artwork.dpiX : import::kSvgImportDpi;
    // A failed rendering goes on to the raster decoder, because an SVG artwork may have been saved
    // as a PNG of its working raster.
    if (auto rendered = import::svg_to_raster(bytes, at)) return std::move(*rendered);
  }
  // The type alone does not decide: a "pdf" artwork whose asset is a rendered PNG has to reach the
  // decoder below.
  if (artwork.sourceType == job::SourceType::Pdf && is_pdf_document(bytes)) return pdf_page_stand_in(artwork);
  auto decoded = import::decode_raster_image(bytes, image::kMaxImportPixels);
  if (!decoded) {
    const std::string cause = decoded.error().too_large ? std::string("image too large") : decoded.error().text;
    return std::unexpected(fmt::format("corrupt embedded asset {}: {}", artwork.name, cause));
  }
  // The cropping rule of every raster road: the artwork's raster holds its opaque pixels only.
  import::crop_to_bounds(*decoded, import::opaque_bounds(*decoded).rect);
  return std::move(*decoded);
}

// Works in stages: decode everything, find the first failure, write thumbnails, store. The later
// stages handle only the artworks before that failure, so thread timing cannot change which ones
// end up loaded.
std::expected<job::JobManifest, std::string> open_job_file(const App& app, AppState& state, const fs::path& path) {
  auto file = job::read_job_zip(path);
  if (!file) return std::unexpected(job_error_text(file.error()));
  job::JobManifest& manifest = file->manifest;
  job::fill_preset_fallbacks(manifest.preset);
  // Tested before AppState is touched, so an unknown cache folder leaves the loaded artworks as
  // they were.
  if (app.cache_dir().empty()) return std::unexpected(std::string(kUnknownPath));
  const fs::path thumbs = app.thumbs_dir();
  std::error_code ec;
  fs::create_directories(thumbs, ec);  // a failure only leaves the thumbnails unwritten

  std::expected<void, std::string> outcome;
  // Held until the function returns, so other users of `artworks` cannot see this load half
  // stored. The parallel bodies below must not take this lock, since the thread holding it waits
  // for them.
  auto loaded = state.artworks.lock();
  {
    std::vector<job::Artwork>& artworks = manifest.artworks;
    // Every artwork's asset looked up and decoded in parallel; the first artwork, in list order,
    // whose asset is missing or does not decode ends the load there.
    using Asset = job::JobAssets::const_iterator;
    // Each artwork has its own slot in both vectors, so the workers write without a lock while the
    // asset map is only read. The end iterator marks a missing asset.
    std::vector<Asset> assets(artworks.size(), file->assets.end());
    std::vector<std::optional<std::expected<image::RgbaImage, std::string>>> rasters(artworks.size());
    const auto bytes_of = [](Asset asset) {
      return asset->second ? std::span<const std::uint8_t>(*asset->second) : std::span<const std::uint8_t>();
    };
    tbb::parallel_for(std::size_t{0}, artworks.size(), [&](std::size_t i) {
      assets[i] = file->assets.find(artworks[i].sourceHash);
      // `rasters[i]` stays empty when the asset is missing, which is why the loop below tests the
      // asset before it dereferences the raster.
      if (assets[i] != file->assets.end()) rasters[i] = decode_asset_raster(artworks[i], bytes_of(assets[i]), std::nullopt);
    });
    std::size_t count = artworks.size();
    // Goes in list order, so the lowest failing index decides, whichever worker failed first. With
    // failures at 3 and 1, `count` becomes 1 and only artwork 0 is loaded.
    for (std::size_t i = 0; i < artworks.size(); ++i) {
      if (assets[i] == file->assets.end()) {
        outcome = std::unexpected(fmt::format("asset missing for {}", artworks[i].name));
      } else if (!*rasters[i]) {
        outcome = std::unexpected(std::move(rasters[i]->error()));
      } else {
        continue;
      }
      count = i;
      break;
    }
    // The thumbnails of the artworks loaded, in parallel, each content's once.
    // The reader refused every sourceHash that is not a plain name, so these stay in "thumbs".
    const auto thumb_of = [&](const job::Artwork& a) { return thumbs / (a.sourceHash + ".png"); };
    // Equal hashes name the same thumbnail file, so listing each once keeps two workers from
    // writing it together. Hashes a, b, a give the indices 0 and 1.
    std::vector<std::size_t> writes;
    {
      std::unordered_set<std::string_view> seen;
      for (std::size_t i = 0; i < count; ++i) {
        if (seen.insert(artworks[i].sourceHash).second) writes.push_back(i);
      }
    }
    // One writer per thread, made on its first use, so parallel tasks never share one.
    tbb::enumerable_thread_specific<ThumbnailWriter> writers;
    tbb::parallel_for(std::size_t{0}, writes.size(), [&](std::size_t k) {
      const std::size_t i = writes[k];
      (void)writers.local().write_once(thumb_of(artworks[i]), **rasters[i]);
    });
    for (std::size_t i = 0; i < count; ++i) {
      job::Artwork& a = artworks[i];
      const Asset asset = assets[i];
      a.thumbPath = output::utf8_replacing_invalid(thumb_of(a).string());
      // The same content loaded again keeps what was made from it; another replaces all the id held.
      if (auto old = loaded->find(a.id); old == loaded->end() || old->second.artwork.sourceHash != a.sourceHash) {
        // Called before the new entries are inserted, so that dropping the old content cannot take
        // them along. An id that is not loaded comes this way too.
        state.content_replaced(a.id);
      }
      // When neither branch applies, vector bytes already kept for the same content stay in place.
      if (auto vec = file->assets.find("vec:" + a.sourceHash); vec != file->assets.end()) {
        state.vector_bytes.lock()->insert_or_assign(a.id, vec->second);
      } else if (a.sourceType == job::SourceType::Pdf && is_pdf_document(bytes_of(asset))) {
        state.vector_bytes.lock()->insert_or_assign(a.id, asset->second);  // the page's PDF is its own vector source
      }
      state.source_bytes.lock()->insert_or_assign(a.id, asset->second ? asset->second : share({}));
      // The raster is moved out, so this must follow the thumbnail stage, which still reads it.
      // The record is copied after `thumbPath` is set, so state and manifest agree.
      loaded->insert_or_assign(a.id, LoadedArtwork{a, std::make_shared<const image::RgbaImage>(std::move(**rasters[i]))});
    }
  }
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(manifest);
}

std::expected<void, std::string> save_job(AppState& state, const std::string& path, const job::JobManifest& manifest) {
  return write_job_file(state, path, manifest);
}

std::expected<job::JobManifest, std::string> load_job(App& app, AppState& state, const std::string& path) {
  return open_job_file(app, state, path);
}

// The path is resolved after the check, so a refused manifest does not even create the data
// folder.
std::expected<void, std::string> save_autosave(App& app, AppState& state, const job::JobManifest& manifest) {
  if (auto ok = check_writable(manifest); !ok) return ok;
  const job::JobAssets assets = collect_job_assets(state, manifest.artworks);
  auto path = autosave_path(app);
  if (!path) return std::unexpected(std::move(path.error()));
  return write_with_assets(*path, manifest, assets);
}

std::expected<std::optional<std::string>, std::string> check_autosave(App& app) {
  auto path = autosave_path(app);
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  if (!fs::exists(*path, ec) || ec) return std::optional<std::string>();
  return std::optional<std::string>(output::utf8_replacing_invalid(path->string()));
}

std::expected<void, std::string> clear_autosave(App& app) {
  auto path = autosave_path(app);
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  fs::remove(*path, ec);  // no file is success
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<std::string, std::string> archive_job(App& app, AppState& state, const job::JobManifest& manifest) {
  // The callback lets the archive choose the path without knowing AppState. It holds `state` by
  // reference and must not outlive this call.
  return stores::archive_job(app.data_dir(), manifest, [&state](const fs::path& path, const job::JobManifest& m) {
    return write_job_file(state, path, m);
  });
}

}  // namespace tq::app
