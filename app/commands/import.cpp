#include "app/commands/import.hpp"

#include <cerrno>
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include "core/base64/base64.hpp"
#include "core/files/atomic_file.hpp"
#include "core/files/user_file.hpp"
#include "core/image/decode_limits.hpp"
#include "core/import/order_csv.hpp"
#include "core/raster_formats/raster_decode.hpp"
#include "core/import/raster_file.hpp"
#include "core/import/rendered.hpp"
#include "core/import/source_file.hpp"
#include "core/json/saturating.hpp"
#include "core/pdf/pdf_import.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

/// The thumbnails folder, or the failure to resolve the cache folder.
std::expected<fs::path, std::string> thumbs_folder(const App& app) {
  fs::path thumbs = app.thumbs_dir();
  if (thumbs.empty()) return std::unexpected(std::string(kUnknownPath));
  return thumbs;
}

/// A copy of the record of a loaded artwork of that content, if there is one.
std::optional<job::Artwork> with_hash(const LoadedArtworks& artworks, const std::string& hash) {
  if (const LoadedArtwork* loaded = artworks.with_hash(hash)) return loaded->artwork;
  return std::nullopt;
}

std::optional<job::Artwork> loaded_with_hash(AppState& state, const std::string& hash) {
  return with_hash(*state.artworks.lock(), hash);
}

// One file's import on the data-parallel pool: whatever goes wrong stays that file's error.
template <class F>
ImportResult one_import(F&& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return std::unexpected(import::ImportError::corrupt(e.what()));
  }
}

payloads::ImportOutcome ok(job::Artwork artwork, std::optional<std::string> path, bool unprinted_text = false) {
  return payloads::ImportOutcome{payloads::ImportOk{std::move(artwork), std::move(path), unprinted_text}};
}

}  // namespace

ImportResult import_with_fallback(const std::string& path, const std::optional<payloads::PhysicalFallback>& fallback) {
  if (!fallback) return import::import_artwork_file(path, std::nullopt);
  if (const auto* dpi = std::get_if<payloads::FallbackDpi>(&fallback->value)) {
    return import::import_artwork_file(path, dpi->dpi);
  }
  const double width_mm = std::get<payloads::FallbackWidthMm>(fallback->value).widthMm;
  const auto kind = import::file_kind_from_name(path);
  if (!(width_mm > 0) || !kind || *kind == import::FileKind::Svg) return import::import_artwork_file(path, std::nullopt);
  // The file is read once: for the pixel width and for the import.
  try {
    auto bytes = import::read_artwork_source(path);
    if (!bytes) return std::unexpected(import::ImportError::corrupt(bytes.error()));
    std::optional<double> dpi;
    if (const auto w = import::raster_pixel_width(path, *bytes)) dpi = *w * 25.4 / width_mm;
    return import::import_artwork_bytes(path, *bytes, dpi);
  } catch (const std::bad_alloc&) {
    return std::unexpected(import::ImportError::corrupt("out of memory"));
  }
}

payloads::ImportOutcome register_imported_artwork(AppState& state, const fs::path& thumbs, const std::string& path,
                                                  ImportResult result) {
  if (!result) {
    const import::ImportError& e = result.error();
    if (e.kind == import::ImportError::Kind::NoDpi) {
      return payloads::ImportOutcome{payloads::ImportNeedsDpi{path, e.width, e.height}};
    }
    return payloads::ImportOutcome{payloads::ImportFailed{path, import::import_error_message(e)}};
  }
  import::ImportedArtwork imported = std::move(*result);
  // (told of the file as imported, also where the artwork of its content is reused)
  const bool text = imported.unprintedText;
  job::Artwork& art = imported.artwork;
  // The thumbnail is written with no lock held; where the content is loaded already its file
  // exists and is left as it is.
  art.thumbPath = write_thumbnail_once(thumbs, art.sourceHash, *imported.raster);
  // Imports of one content may be registered at once (the page sends several requests at a time):
  // the look for it and the entry are one step under the artworks' lock, so it is registered once.
  auto artworks = state.artworks.lock();
  if (auto existing = with_hash(*artworks, art.sourceHash)) return ok(std::move(*existing), path, text);
  job::Artwork answer = art;
  state.source_paths.lock()->insert_or_assign(art.id, fs::path(path));
  if (art.sourceType == job::SourceType::Svg) state.vector_paths.lock()->insert_or_assign(art.id, fs::path(path));
  const std::string id = art.id;
  artworks->insert_or_assign(id, LoadedArtwork{std::move(imported.artwork), std::move(imported.raster)});
  return ok(std::move(answer), path, text);
}

namespace {

/// What makes the import of one path differ from that of another: the file it names (its
/// canonical path, or the path as given when it cannot be resolved) and the extension that picks
/// the decoder.
std::string import_key(const std::string& path) {
  const fs::path given(path);
  std::error_code ec;
  const fs::path file = fs::canonical(given, ec);
  std::string key = ec ? given.string() : file.string();
  key.push_back('\0');
  for (const char c : given.extension().string()) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return key;
}

/// What the first entry of a file left for the later entries that name the same file: its
/// failure, or the content hash of the artwork it registered.
using FirstImport = std::expected<std::string, import::ImportError>;

/// The thumbnails of one call's imports, written in parallel as the imports finish, each content
/// by the first import that has it (a later one in request order may still come first and
/// register it: its registration then writes what is missing).
class ThumbnailsAhead {
 public:
  explicit ThumbnailsAhead(const fs::path& thumbs) : thumbs_(thumbs) {}

  void write(const ImportResult& result) {
    if (thumbs_.empty() || !result || !result->raster) return;
    const std::string& hash = result->artwork.sourceHash;
    {
      const std::lock_guard lock(mutex_);
      if (!claimed_.insert(hash).second) return;
    }
    if (files::create_folders(thumbs_)) (void)writers_.local().write_once(thumbs_ / (hash + ".png"), *result->raster);
  }

 private:
  const fs::path& thumbs_;
  std::mutex mutex_;
  std::unordered_set<std::string> claimed_;
  tbb::enumerable_thread_specific<ThumbnailWriter> writers_;
};

}  // namespace

void import_and_register(const std::vector<std::string>& paths, const PathImport& import_one,
                         const fs::path& thumbs, AppState& state,
                         const std::function<void(std::size_t, payloads::ImportOutcome)>& registered) {
  // The first entry naming each file does its import; the later ones follow it.
  std::vector<std::string> keys(paths.size());
  tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) { keys[i] = import_key(paths[i]); });
  std::vector<std::size_t> first(paths.size());
  {
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < paths.size(); ++i) first[i] = seen.try_emplace(std::move(keys[i]), i).first->second;
  }
  keys = {};
  std::unordered_map<std::size_t, FirstImport> firsts;
  ThumbnailsAhead thumbnails(thumbs);

  const auto import_path = [&](std::size_t i) { return one_import([&] { return import_one(paths[i]); }); };
  // A later entry answers what its file's first entry gave; should that artwork have been removed
  // since, the file is imported again.
  const auto follow = [&](std::size_t i) {
    const FirstImport& lead = firsts.at(first[i]);
    if (!lead) return register_imported_artwork(state, thumbs, paths[i], std::unexpected(lead.error()));
    if (auto existing = loaded_with_hash(state, *lead)) return ok(std::move(*existing), paths[i]);
    return register_imported_artwork(state, thumbs, paths[i], import_path(i));
  };

  // Imports run in parallel, at most one per thread at a time; each is registered in order as soon
  // as it and every entry before it are done, and its raster is then kept by the state or dropped.
  struct Slot {
    std::size_t index = 0;
    std::optional<ImportResult> result;
  };
  std::size_t next = 0;
  const auto tokens = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  tbb::parallel_pipeline(
      tokens,
      tbb::make_filter<void, Slot>(tbb::filter_mode::serial_in_order,
                                   [&](tbb::flow_control& fc) {
                                     if (next == paths.size()) {
                                       fc.stop();
                                       return Slot{};
                                     }
                                     return Slot{next++, std::nullopt};
                                   }) &
          tbb::make_filter<Slot, Slot>(tbb::filter_mode::parallel,
                                       [&](Slot slot) {
                                         if (first[slot.index] == slot.index) {
                                           slot.result = import_path(slot.index);
                                           thumbnails.write(*slot.result);
                                         }
                                         return slot;
                                       }) &
          tbb::make_filter<Slot, void>(tbb::filter_mode::serial_in_order, [&](Slot slot) {
            const std::size_t i = slot.index;
            if (!slot.result) {
              registered(i, follow(i));
              return;
            }
            ImportResult& result = *slot.result;
            if (result) {
              firsts.emplace(i, result->artwork.sourceHash);
            } else {
              firsts.emplace(i, std::unexpected(result.error()));
            }
            registered(i, register_imported_artwork(state, thumbs, paths[i], std::move(result)));
          }));
}

std::vector<payloads::ImportOutcome> import_files_task(const std::vector<std::string>& paths,
                                                       const std::optional<payloads::PhysicalFallback>& fallback,
                                                       const fs::path& thumbs, AppState& state) {
  std::vector<payloads::ImportOutcome> outcomes;
  outcomes.reserve(paths.size());
  import_and_register(
      paths, [&](const std::string& path) { return import_with_fallback(path, fallback); }, thumbs, state,
      [&](std::size_t, payloads::ImportOutcome outcome) { outcomes.push_back(std::move(outcome)); });
  return outcomes;
}

std::expected<std::vector<payloads::ImportOutcome>, std::string> import_files(
    App& app, AppState& state, std::vector<std::string> paths, std::optional<payloads::PhysicalFallback> fallback) {
  auto thumbs = thumbs_folder(app);
  if (!thumbs) return std::unexpected(std::move(thumbs.error()));
  return import_files_task(paths, fallback, *thumbs, state);
}

std::expected<payloads::ImportOutcome, std::string> import_rendered_page(
    AppState& state, const fs::path& thumbs, const std::string& name, std::vector<std::uint8_t> bytes, double widthMm,
    double heightMm, const std::optional<std::string>& sourcePath, std::optional<std::uint32_t> sourcePage) {
  if (!(widthMm > 0) || !(heightMm > 0)) return std::unexpected(std::string("invalid physical size"));
  auto decoded = import::decode_raster_image(bytes, image::kMaxImportPixels);
  if (!decoded) {
    if (decoded.error().too_large) return std::unexpected(import::import_error_message(import::ImportError::too_large()));
    return std::unexpected(std::move(decoded.error().text));
  }
  const std::string hash = import::content_hash(bytes);
  if (auto existing = loaded_with_hash(state, hash)) return ok(std::move(*existing), std::nullopt);

  const double dpi_x = decoded->width * 25.4 / widthMm;
  const double dpi_y = decoded->height * 25.4 / heightMm;
  import::ImportedArtwork imported =
      import::artwork_from_rgba(name, std::move(*decoded), dpi_x, dpi_y, job::SourceType::Pdf, hash);
  job::Artwork& art = imported.artwork;
  art.sourcePage = sourcePage;
  if (sourcePath && sourcePage) {
    if (auto pdf = import::read_artwork_file(*sourcePath)) {
      if (const auto points = output::read_pdf_page_boxes(*pdf, *sourcePage)) {
        art.pdfBleedUm = json::round_saturating<std::int64_t>(*points * 25400.0 / 72.0);
      }
    }
  }
  art.thumbPath = write_thumbnail_once(thumbs, hash, *imported.raster);
  job::Artwork answer = art;
  const std::string id = art.id;
  state.source_bytes.lock()->insert_or_assign(id, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
  if (sourcePath) state.vector_paths.lock()->insert_or_assign(id, fs::path(*sourcePath));
  state.artworks.lock()->insert_or_assign(id, LoadedArtwork{std::move(imported.artwork), std::move(imported.raster)});
  return ok(std::move(answer), sourcePath);
}

std::expected<payloads::ImportOutcome, std::string> import_rendered(
    App& app, AppState& state, std::string name, std::string pngB64, double widthMm, double heightMm,
    std::optional<std::string> sourcePath, std::optional<std::uint32_t> sourcePage) {
  auto bytes = base64::decode(pngB64);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  pngB64.clear();
  pngB64.shrink_to_fit();
  auto thumbs = thumbs_folder(app);
  if (!thumbs) return std::unexpected(std::move(thumbs.error()));
  return import_rendered_page(state, *thumbs, name, std::move(*bytes), widthMm, heightMm, sourcePath, sourcePage);
}

std::vector<payloads::OrderImportRow> import_order_csv_task(const std::string& text,
                                                            const std::optional<fs::path>& csv_folder,
                                                            const fs::path& thumbs, AppState& state) {
  std::vector<import::OrderRow> rows = import::parse_order_csv(text);
  for (auto& row : rows) row.path = import::resolve_order_row_path(csv_folder, row.path);
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (const auto& row : rows) paths.push_back(row.path);
  std::vector<payloads::OrderImportRow> out;
  out.reserve(rows.size());
  import_and_register(
      paths, [](const std::string& path) { return import::order_csv_row(path); }, thumbs, state,
      [&](std::size_t i, payloads::ImportOutcome outcome) {
        out.push_back({std::move(rows[i].path), rows[i].quantity, std::move(rows[i].customer), std::move(outcome)});
      });
  return out;
}

std::expected<std::vector<payloads::OrderImportRow>, std::string> import_order_csv(App& app, AppState& state,
                                                                                   std::string path) {
  auto text = import::read_order_csv_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  const fs::path request(path);
  std::optional<fs::path> folder;
  if (request.has_parent_path()) folder = request.parent_path();
  auto thumbs = thumbs_folder(app);
  if (!thumbs) return std::unexpected(std::move(thumbs.error()));
  return import_order_csv_task(*text, folder, *thumbs, state);
}

void remove_artwork(AppState& state, std::string id) { state.artwork_removed(id); }

void prune_artworks(AppState& state, std::vector<std::string> keep) {
  const std::unordered_set<std::string_view> kept(keep.begin(), keep.end());
  state.artworks_removed([&](std::string_view id) { return !kept.contains(id); });
}

}  // namespace tq::app
