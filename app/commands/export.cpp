/*
 * Gathers what an export needs and hands it to the sheet output. export_job checks the request and
 * builds the options first, then returns a body; that body runs export_job_task, which brings the
 * rasters up to resolution, refuses if an item has none, collects the embeddable sources and
 * writes. The steps share AppState's locked maps: export_rasters is filled by the SVG renders and
 * by register_export_raster_task, and is read back by resolution. SVGs are rendered outside the
 * locks, while source files are read under them.
 */
#include "app/commands/export.hpp"
#include "core/job/item_size.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "app/commands/ghostscript.hpp"
#include "app/commands/webhook_handoff.hpp"
#include "app/stores/settings.hpp"
#include "core/base64/base64.hpp"
#include "core/export/export.hpp"
#include "core/files/user_file.hpp"
#include "core/image/decode_limits.hpp"
#include "core/import/embed_source.hpp"
#include "core/import/import.hpp"
#include "core/import/source_file.hpp"
#include "core/import/svg.hpp"
#include "core/json/json.hpp"
#include "core/raster_formats/raster_decode.hpp"
#include "core/text/utf8.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

image::SharedBytes share(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

/// Something is at the path (its metadata can be read).
bool something_at(const fs::path& p) {
  // With the error_code overload a failed lookup counts as nothing there instead of throwing.
  // status follows links, so a dangling symlink counts as nothing too.
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

bool kept_svg_text(const image::SharedBytes& bytes) { return bytes && import::looks_like_svg_text(*bytes); }

/// One export's reads: a file is read once however many items use it.
class FileCache {
 public:
  // Items that use the same path share one buffer. Only successful reads are kept; an error goes
  // back to the caller with the path named in it.
  std::expected<image::SharedBytes, std::string> read(const fs::path& path) {
    if (auto it = files_.find(path); it != files_.end()) return it->second;
    auto bytes = import::read_artwork_file(path);
    if (!bytes) return std::unexpected(files::naming_path(path, bytes.error()));
    auto shared = share(std::move(*bytes));
    files_.emplace(path, shared);
    return shared;
  }

 private:
  std::map<fs::path, image::SharedBytes> files_;
};

/// The maps collect_artwork_sources holds (AppState::lock_sources).
struct SourceMaps {
  // These are references into locked maps, so a SourceMaps must not outlive the locks it was built
  // from.
  const LoadedArtworks& artworks;
  const AppState::ById<fs::path>& vectorPaths;
  const AppState::ById<image::SharedBytes>& vectorBytes;
  const AppState::ById<fs::path>& sourcePaths;
  const AppState::ById<image::SharedBytes>& sourceBytes;
  const AppState::ById<LoadedArtwork>& originals;
};

// Returns a pointer into the map, or null when the id is absent. It is valid only while the map
// stays locked and the entry stays in place.
template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

/// What AppState holds of an artwork's source, read through the export's cache: for a JPEG or CMYK
/// TIFF raster its file (an unreadable one falls back quietly) or else its kept bytes, none once
/// its content was changed or for any other raster; for a vector PDF its file while one is there, else its kept PDF; for an SVG its file,
/// else its kept bytes. A vector file that cannot be read is the failure "{path}: {error}".
import::FoundSource found_source(const job::Artwork& a, const SourceMaps& maps, FileCache& files) {
  image::SharedBytes bytes;
  if (!a.isVector) {
    // Only a JPEG, or a CMYK TIFF, is embedded from its own bytes; any other raster is printed from
    // its decoded raster, so its file (as large as the raster for a photo or noise) is not read.
    const bool embeds_bytes = a.sourceType == job::SourceType::Jpg ||
                              (a.sourceType == job::SourceType::Tiff && a.colorMode == job::ColorMode::Cmyk);
    // Null bytes without an error mean "nothing to embed". An id in originals is one whose content
    // was changed, so its file no longer matches what is to be printed.
    if (maps.originals.contains(a.id) || !embeds_bytes) return nullptr;
    if (const auto* path = find_in(maps.sourcePaths, a.id)) {
      // The read error is dropped on purpose: bytes stays null and the kept copy is tried next.
      if (auto read = files.read(*path)) bytes = *read;
    }
    if (!bytes) {
      if (const auto* kept = find_in(maps.sourceBytes, a.id)) bytes = *kept;
    }
    return bytes;
  }
  if (a.sourceType == job::SourceType::Pdf) {
    const auto* path = find_in(maps.vectorPaths, a.id);
    // A file that is there but cannot be read is returned as the failure; the kept PDF is used
    // only when no path is listed or nothing is at it.
    if (path && something_at(*path)) return files.read(*path);
    const auto* kept = find_in(maps.vectorBytes, a.id);
    return kept ? *kept : nullptr;
  }
  if (a.sourceType != job::SourceType::Svg) return nullptr;  // a vector kind the export does not know
  // Unlike the PDF case there is no existence check: a listed path is read, and its failure is the
  // result. The kept bytes serve only an SVG with no listed path.
  if (const auto* path = find_in(maps.vectorPaths, a.id)) return files.read(*path);
  if (const auto* kept = find_in(maps.sourceBytes, a.id)) return *kept;
  return nullptr;
}

std::expected<output::ItemSource, std::string> item_source(const LoadedArtwork& loaded, const SourceMaps& maps,
                                                           FileCache& files) {
  const job::Artwork& a = loaded.artwork;
  import::FoundSource found = found_source(a, maps, files);
  // Null bytes here mean that neither a file nor a kept PDF was found. A listed path or a source
  // page shows that the artwork did come from a PDF, so such a piece goes on to
  // choose_embed_source under VectorRequired instead of being printed as a raster.
  if (a.isVector && a.sourceType == job::SourceType::Pdf && found && !*found && !maps.vectorPaths.contains(a.id) &&
      !a.sourcePage) {
    // A piece the page rendered itself (team numbers and the like) never had a PDF: its raster is
    // the artwork.
    return output::ItemSource{std::nullopt, output::RgbaSource{loaded.raster}};
  }
  return import::choose_embed_source(a, found, loaded.raster, import::SourceRule::VectorRequired);
}

// One SVG to render again. Either path or bytes is set, not both: a listed file takes precedence
// over the kept bytes.
struct RenderJob {
  std::string artworkId;
  std::optional<fs::path> path;
  image::SharedBytes bytes;
};

output::ItemRasters collect_item_export_rasters(const LoadedArtworks& artworks,
                                                const AppState::ById<ExportRaster>& cached,
                                                const payloads::ItemArtworkMap& itemArtwork, std::uint32_t dpi) {
  output::ItemRasters out;
  for (const auto& [item, artworkId] : itemArtwork) {
    const auto loaded = artworks.find(artworkId);
    if (loaded == artworks.end()) continue;
    const auto hit = cached.find(artworkId);
    // A cached raster counts only at or above the requested resolution: one stored at 600 serves
    // an export at 300, while one stored at 150 is passed over for the artwork's own raster.
    out.emplace(item, hit != cached.end() && hit->second.dpi >= dpi ? hit->second.raster : loaded->second.raster);
  }
  return out;
}

}  // namespace

// Works in three phases: list the renders under the locks, render with no lock held, then lock
// again to store and collect. An artwork removed during the render is left out by the final
// collection, which looks each one up anew.
output::ItemRasters ensure_export_rasters(AppState& state, const payloads::ItemArtworkMap& itemArtwork,
                                          std::uint32_t dpi) {
  std::vector<RenderJob> jobs;
  {
    auto artworks = state.artworks.lock();
    auto cached = state.export_rasters.lock();
    auto vectorPaths = state.vector_paths.lock();
    auto sourceBytes = state.source_bytes.lock();
    // Several items may place the same artwork; the set keeps it to one render.
    std::set<std::string> listed;
    for (const auto& [item, artworkId] : itemArtwork) {
      const auto loaded = artworks->find(artworkId);
      if (loaded == artworks->end()) continue;
      // Tested before the source type, so a registered raster of enough resolution serves any kind
      // of artwork, not only an SVG.
      if (auto hit = cached->find(artworkId); hit != cached->end() && hit->second.dpi >= dpi) continue;
      const job::Artwork& a = loaded->second.artwork;
      // An artwork without a resolution takes the export's own as its base and so is not rendered
      // again. At 300, an SVG imported at 150 is rendered and one imported at 300 is not, since
      // the comparison is strict.
      const double base = a.dpiX.value_or(static_cast<double>(dpi));
      if (a.sourceType != job::SourceType::Svg || !(static_cast<double>(dpi) > base)) continue;
      if (!listed.insert(artworkId).second) continue;
      if (const auto* path = find_in(*vectorPaths, artworkId)) {
        jobs.push_back({artworkId, *path, nullptr});
      } else if (const auto* kept = find_in(*sourceBytes, artworkId)) {
        jobs.push_back({artworkId, std::nullopt, *kept});
      }
    }
  }
  // One slot per job: each parallel task writes only its own index, so no lock is needed. A slot
  // left null marks a failed read or render.
  std::vector<image::SharedRgba> rendered(jobs.size());
  tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t i) {
    image::SharedBytes bytes = jobs[i].bytes;
    if (jobs[i].path) {
      auto read = import::read_artwork_file(*jobs[i].path);
      if (!read) return;
      bytes = share(std::move(*read));
    }
    if (!bytes) return;
    auto raster = import::svg_to_raster(*bytes, static_cast<double>(dpi));
    if (raster) rendered[i] = std::make_shared<const image::RgbaImage>(std::move(*raster));
  });
  {
    auto cached = state.export_rasters.lock();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      // Failed renders are not cached, so the next export tries them again. A success replaces an
      // older entry of lower resolution.
      if (rendered[i]) cached->insert_or_assign(jobs[i].artworkId, ExportRaster{dpi, rendered[i]});
    }
  }
  // Same order as in the first phase, artworks before export_rasters; keep it, because two threads
  // taking these locks in opposite orders could deadlock.
  auto artworks = state.artworks.lock();
  auto cached = state.export_rasters.lock();
  return collect_item_export_rasters(*artworks, *cached, itemArtwork, dpi);
}

std::vector<std::string> items_missing_rasters(const payloads::ItemArtworkMap& itemArtwork,
                                               const output::ItemRasters& rasters) {
  std::vector<std::string> out;
  for (const auto& [item, artwork] : itemArtwork) {
    if (!rasters.contains(item)) out.push_back(item);
  }
  return out;
}

std::expected<output::ItemSources, std::string> collect_artwork_sources(AppState& state,
                                                                        const payloads::ItemArtworkMap& itemArtwork) {
  // Stays locked until the return, file reads included, because the references in maps point into
  // these maps.
  auto held = state.lock_sources();
  auto& artworks = held.artworks;
  const SourceMaps maps{*artworks, *held.vector_paths, *held.vector_bytes, *held.source_paths, *held.source_bytes,
                        *held.originals};
  FileCache files;
  output::ItemSources out;
  for (const auto& [item, artworkId] : itemArtwork) {
    const auto loaded = artworks->find(artworkId);
    if (loaded == artworks->end()) continue;
    auto source = item_source(loaded->second, maps, files);
    // The first failure ends the collection, and the sources gathered so far are discarded.
    if (!source) return std::unexpected(std::move(source.error()));
    out.insert_or_assign(item, std::move(*source));
  }
  return out;
}

image::SharedBytes load_icc_profile(const stores::SettingsStore& settings) {
  const std::string path = stores::snapshot_settings(settings).iccPath;
  if (path.empty()) return nullptr;
  auto bytes = files::read_user_file(path);
  return bytes ? share(std::move(*bytes)) : nullptr;
}

void emit_export_progress(App& app, std::uint64_t done, std::uint64_t total) {
  app.events().emit("export-progress", json::to_compact(payloads::ExportProgress{done, total}));
}

std::expected<std::vector<std::string>, std::string> export_job_task(App& app, ExportJobInput input) {
  auto state = app.state<AppState>();
  if (!state) return std::unexpected(std::string("application state not registered"));
  // Rasters come first, so that a job with a missing one is refused before any source file is read
  // or any sheet is written.
  const output::ItemRasters rasters = ensure_export_rasters(*state, input.itemArtwork, input.exportDpi);
  if (auto missing = items_missing_rasters(input.itemArtwork, rasters); !missing.empty()) {
    std::string list;
    // to_compact quotes and escapes each id, so a and b are listed as "a", "b".
    for (const std::string& id : missing) list += (list.empty() ? "" : ", ") + json::to_compact(id);
    return std::unexpected(fmt::format("missing rasters for items: [{}]", list));
  }
  auto sources = collect_artwork_sources(*state, input.itemArtwork);
  if (!sources) return std::unexpected(std::move(sources.error()));
  output::ExportConverter converter;
  if (input.colorMode) {
    if (auto gs = ghostscript_path(app)) {
      // The path and mode are captured by value and the children handle is kept in the closure, so
      // the converter does not depend on this block's locals.
      converter = [gs = *gs, mode = *input.colorMode, children = app.children()](std::vector<std::uint8_t>&& pdf) {
        return convert_pdf_colors(gs, std::move(pdf), mode, children.get());
      };
    }
  }
  const output::ExportProgressSink progress = [&app](std::uint64_t done, std::uint64_t total) {
    emit_export_progress(app, done, total);
  };
  // Not read again: it is held for its lifetime, which covers the whole write and ends when this
  // function returns.
  const auto folder_use = app.export_folder_use(input.outDir);
  // The export enters the folder's door once, with the hot folders' rules (which log each journal
  // left alone).
  auto written = output::export_job_output(input.options, rasters, *sources, input.outDir, progress, converter, app.cancel(),
                                           std::nullopt, app.export_folders()->rules());
  if (!written) return std::unexpected(output::export_error_message(written.error()));
  // File names need not be valid UTF-8, but these paths go into the reply and the webhook
  // announcement as text.
  for (std::string& p : *written) p = output::utf8_replacing_invalid(p);
  return std::move(*written);
}

// Two levels of result: the outer error refuses the request before there is a body to run, the
// inner one is the outcome of the export itself.
std::expected<std::function<std::expected<std::vector<std::string>, std::string>()>, std::string> export_job(
    App& app, stores::SettingsStore& settings, payloads::ExportRequest req) {
  if (auto fits = job::check_nest_pieces(req.placements.size(), app.config().nest_piece_limit); !fits) return std::unexpected(fits.error());
  if (auto bars = payloads::check_density_bars(req.decorations.densityBarsUm); !bars) return std::unexpected(bars.error());
  image::SharedBytes profile = load_icc_profile(settings);
  std::optional<std::string> mode;
  // Ghostscript is looked for here, so that a request needing conversion is refused at once rather
  // than after the rasters and sources have been prepared.
  if (payloads::converts_colors(req.colorConvert)) {
    if (!ghostscript_path(app)) {
      return std::unexpected(std::string("Ghostscript non trovato: installa gs o disattiva la conversione colori"));
    }
    mode = req.colorConvert;
  }
  ExportJobInput input;
  // Built while req is still whole; itemArtwork is moved out of it further down, so this call must
  // stay ahead of that move.
  input.options = payloads::export_options_from_request(req, std::move(profile));
  // The operator named this export, told when files of that name are there already: they give way.
  input.options.replacesFiles = true;
  input.outDir = req.outDir;
  input.colorMode = std::move(mode);
  input.itemArtwork = std::move(req.itemArtwork);
  input.exportDpi = req.exportDpi;
  // Filled in from the request now, because the body no longer has req. The list of files stays
  // empty until the export succeeds.
  ExportCompleted announce{{}, req.jobName, req.presetName, static_cast<std::uint64_t>(req.sheets.size())};
  // std::function requires a copyable callable; through the shared pointer its copies do not
  // duplicate the whole job input.
  auto shared = std::make_shared<ExportJobInput>(std::move(input));
  // The body moves out both the input and the announcement, so it can be run only once.
  return [&app, shared, announce = std::move(announce)]() mutable -> std::expected<std::vector<std::string>, std::string> {
    auto written = export_job_task(app, std::move(*shared));
    if (written) {
      // Copied, not moved, because the same paths are also returned to the caller.
      announce.files = *written;
      hand_off_webhook(app, std::move(announce));
    }
    return written;
  };
}

std::expected<std::function<std::expected<void, std::string>()>, std::string> register_export_raster(
    App& app, std::string id, std::string pngB64, std::uint32_t dpi) {
  auto bytes = base64::decode(pngB64);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Shared so that copies of the returned std::function do not copy the image bytes.
  auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(*bytes));
  return [&app, id = std::move(id), shared, dpi] { return register_export_raster_task(app, id, *shared, dpi); };
}

std::expected<void, std::string> register_export_raster_task(App& app, const std::string& id,
                                                             const std::vector<std::uint8_t>& bytes, std::uint32_t dpi) {
  auto state = app.state<AppState>();
  if (!state) return std::unexpected(std::string("application state not registered"));
  // The pixel limit of imports applies here as well, and exceeding it gets its own fixed text in
  // place of the decoder's.
  auto decoded = import::decode_raster_image(bytes, image::kMaxImportPixels);
  if (!decoded) return std::unexpected(decoded.error().too_large ? std::string("image too large") : decoded.error().text);
  import::crop_to_bounds(*decoded, import::opaque_bounds(*decoded).rect);
  if (!state->artworks.lock()->contains(id)) return std::unexpected(std::string("artwork not found"));
  auto raster = std::make_shared<const image::RgbaImage>(std::move(*decoded));
  // The resolution is the caller's figure and is not measured from the image. Registered at 300,
  // the raster serves exports up to 300; above that an SVG with a source is rendered again, and
  // other artworks fall back to their import raster. An earlier entry for the id is replaced.
  state->export_rasters.lock()->insert_or_assign(id, ExportRaster{dpi, std::move(raster)});
  return {};
}

void clear_export_rasters(AppState& state) { state.export_rasters.lock()->clear(); }

payloads::VectorSources list_vector_sources(AppState& state) {
  payloads::VectorSources out;
  {
    // Scoped so that this lock is released before the artworks and kept bytes are locked.
    auto paths = state.vector_paths.lock();
    for (const auto& [id, path] : *paths) {
      // A path whose file is gone is left out here, which lets the loop below still list an SVG by
      // its kept bytes.
      if (something_at(path)) out.emplace(id, output::utf8_replacing_invalid(path.string()));
    }
  }
  auto artworks = state.artworks.lock();
  auto kept = state.source_bytes.lock();
  for (const auto& [id, loaded] : *artworks) {
    // An id already listed with its file keeps that path, even if bytes are kept for it too.
    if (out.contains(id) || loaded.artwork.sourceType != job::SourceType::Svg) continue;
    if (const auto* bytes = find_in(*kept, id); bytes && kept_svg_text(*bytes)) out.emplace(id, "embedded");
  }
  return out;
}

}  // namespace tq::app
