#include "app/commands/batch_export.hpp"

#include <fmt/format.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "app/commands/export.hpp"
#include "app/naming/export_name.hpp"
#include "app/commands/ghostscript.hpp"
#include "app/commands/job_files.hpp"
#include "core/job/item_size.hpp"
#include "app/commands/webhook_handoff.hpp"
#include "app/stores/settings.hpp"
#include "core/export/export.hpp"
#include "core/files/file_identity.hpp"
#include "core/files/folder_entry.hpp"
#include "core/files/name_reservation.hpp"
#include "core/import/embed_source.hpp"
#include "core/job/item_size.hpp"
#include "core/job/preset_geometry.hpp"
#include "core/nest/nest.hpp"
#include "core/text/file_name.hpp"

namespace tq::app {

namespace {

std::span<const std::uint8_t> bytes_of(const image::SharedBytes& bytes) {
  return bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
}

const image::SharedBytes* find_asset(const job::JobAssets& assets, const std::string& key) {
  const auto it = assets.find(key);
  return it == assets.end() ? nullptr : &it->second;
}

bool is_pdf(const image::SharedBytes* bytes) { return bytes != nullptr && *bytes && is_pdf_document(**bytes); }

const job::Artwork* first_artwork(const job::JobManifest& m, const std::string& id) {
  const auto it = std::find_if(m.artworks.begin(), m.artworks.end(), [&](const job::Artwork& a) { return a.id == id; });
  return it == m.artworks.end() ? nullptr : &*it;
}

/// Every artwork's raster from its asset, decoded in parallel; the first artwork in manifest
/// order without an asset or whose asset does not decode fails the job.
std::expected<std::map<std::string, image::SharedRgba>, std::string> decode_artworks(const job::JobManifest& m,
                                                                                    const job::JobAssets& assets) {
  const std::size_t n = m.artworks.size();
  std::vector<std::optional<std::expected<image::RgbaImage, std::string>>> decoded(n);
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
    const job::Artwork& a = m.artworks[i];
    const image::SharedBytes* asset = find_asset(assets, a.sourceHash);
    if (asset == nullptr) return;
    std::optional<double> dpi;
    if (a.dpiX) dpi = std::max(*a.dpiX, static_cast<double>(m.preset.exportDpi));
    decoded[i] = decode_asset_raster(a, bytes_of(*asset), dpi);
  });
  std::map<std::string, image::SharedRgba> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (!decoded[i]) return std::unexpected(fmt::format("asset missing for {}", m.artworks[i].name));
    if (!*decoded[i]) return std::unexpected(std::move(decoded[i]->error()));
    out.insert_or_assign(m.artworks[i].id, std::make_shared<const image::RgbaImage>(std::move(**decoded[i])));
  }
  return out;
}

/// What a saved job holds of an artwork's source: its asset (none when that is missing or empty),
/// for a PDF page the first of its vector asset and its asset that is a PDF (none when neither is).
image::SharedBytes saved_source(const job::Artwork& a, const job::JobAssets& assets) {
  const image::SharedBytes* asset = find_asset(assets, a.sourceHash);
  if (asset == nullptr || !*asset) return nullptr;
  if (a.sourceType != job::SourceType::Pdf) return *asset;
  const image::SharedBytes* vec = find_asset(assets, "vec:" + a.sourceHash);
  const image::SharedBytes* pdf = is_pdf(vec) ? vec : is_pdf(asset) ? asset : nullptr;
  return pdf != nullptr ? *pdf : nullptr;
}

/// A fresh nest of the items on the job's preset, or why the job cannot be exported from it.
std::expected<job::NestResult, std::string> nest_afresh(const job::JobManifest& m, std::uint64_t pieceLimit,
                                                        job::Cancel cancel) {
  std::uint64_t copies = 0;
  for (const job::JobItem& item : m.items) copies += item.quantity;
  if (auto fits = job::check_nest_pieces(copies, pieceLimit); !fits) return std::unexpected(std::move(fits.error()));
  std::vector<job::Instance> instances;
  for (const job::JobItem& item : m.items) {
    const auto size = job::item_size_in_saved_job(item, first_artwork(m, item.artworkId));
    if (!size) continue;
    for (job::Instance& i : job::item_instances(item, *size)) instances.push_back(std::move(i));
  }
  job::NestInput input = job::nest_input_from_preset(m.preset, std::move(instances));
  input.strategy = m.strategy;
  input.align = m.align;
  job::NestResult result = nest::nest(input, cancel);
  if (cancel.requested()) return std::unexpected(std::string("cancelled"));
  if (std::ranges::find(result.errors, job::NestError::InvalidMargin) != result.errors.end()) {
    return std::unexpected(fmt::format("invalid margins on preset '{}': no room for pieces", m.preset.name));
  }
  if (!result.unplacedItems.empty()) {
    return std::unexpected(fmt::format("{} piece(s) don't fit the preset", result.unplacedItems.size()));
  }
  if (copies > 0 && result.placements.empty()) return std::unexpected(std::string("no piece of the job could be placed"));
  return result;
}

payloads::BatchJobResult failed(const std::string& path, std::string message) { return {path, false, std::move(message), 0}; }

/// One path between its reading and its export.
struct ReadJob {
  job::JobFile file;
  std::string name;  // the expanded export name, then the one reserved
  files::NameReservation reserved;  // held until the job's files are out (or dropped)
};

}  // namespace

std::size_t batch_worker_count(unsigned logical_processors) {
  return std::clamp<std::size_t>(logical_processors / 4, 1, 3);
}

std::map<std::string, std::string> item_customer_map(const std::vector<job::JobItem>& items) {
  std::map<std::string, std::string> out;
  for (const job::JobItem& item : items) {
    if (item.customer) out.insert_or_assign(item.id, *item.customer);
  }
  return out;
}

std::expected<BatchJobExport, std::string> prepare_batch_job(const job::JobManifest& manifest,
                                                             const job::JobAssets& assets,
                                                             const payloads::BatchOptions& opts,
                                                             const image::SharedBytes& printerProfile,
                                                             const std::string& exportName, std::uint64_t pieceLimit,
                                                             job::Cancel cancel) {
  auto rasters = decode_artworks(manifest, assets);
  if (!rasters) return std::unexpected(std::move(rasters.error()));
  std::map<std::string, output::ItemSource> artworkSources;
  for (const job::Artwork& a : manifest.artworks) {
    // This choice never fails; where the raster stands in, the item gets no source of its own and
    // the export embeds its raster.
    auto source =
        import::choose_embed_source(a, saved_source(a, assets), rasters->at(a.id), import::SourceRule::RasterStandsIn);
    if (source && !std::holds_alternative<output::RgbaSource>(source->source)) {
      artworkSources.insert_or_assign(a.id, std::move(*source));
    }
  }
  BatchJobExport out;
  for (const job::JobItem& item : manifest.items) {
    if (auto r = rasters->find(item.artworkId); r != rasters->end()) out.rasters.insert_or_assign(item.id, r->second);
    if (auto s = artworkSources.find(item.artworkId); s != artworkSources.end()) out.sources.insert_or_assign(item.id, s->second);
  }

  const auto& saved = manifest.nest;
  std::expected<job::NestResult, std::string> nest =
      saved && !saved->placements.empty() && saved->unplacedItems.empty() ? *saved : nest_afresh(manifest, pieceLimit, cancel);
  if (!nest) return std::unexpected(std::move(nest.error()));

  output::ExportOptions& o = out.options;
  o.jobName = exportName;
  o.presetName = manifest.preset.name;
  o.exportDpi = manifest.preset.exportDpi;
  o.sheets = std::move(nest->sheets);
  o.placements = std::move(nest->placements);
  o.decorations.groupBoundariesUm = std::move(nest->groupBoundariesUm);
  o.printerProfile = printerProfile;
  o.decorations.labels = item_customer_map(manifest.items);
  for (const job::JobItem& item : manifest.items) {
    o.itemBleedUm.insert_or_assign(item.id, item.bleedUm);
    // Copies at free angles print, preview and cut at the item's own size, which their placed box
    // alone cannot tell for a piece stretched out of its artwork's proportions.
    if (auto size = job::item_size_in_saved_job(item, first_artwork(manifest, item.artworkId))) {
      o.itemSizeUm.insert_or_assign(item.id, *size);
    }
  }
  payloads::apply_batch_options(opts, o);
  return out;
}

std::expected<std::uint64_t, std::string> export_batch_job(App& app, const job::JobManifest& manifest,
                                                           const job::JobAssets& assets, const std::string& outDir,
                                                           const payloads::BatchOptions& opts,
                                                           const image::SharedBytes& printerProfile,
                                                           const std::string& exportName) {
  auto prepared = prepare_batch_job(manifest, assets, opts, printerProfile, exportName, app.config().nest_piece_limit,
                                    app.cancel());
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  output::ExportConverter converter;
  if (payloads::converts_colors(opts.colorConvert)) {
    const auto gs = ghostscript_path(app);
    if (!gs) return std::unexpected(std::string("Ghostscript non trovato: installalo o disattiva la conversione colori"));
    converter = [gs = *gs, mode = *opts.colorConvert, children = app.children()](std::vector<std::uint8_t>&& pdf) {
      return convert_pdf_colors(gs, std::move(pdf), mode, children.get());
    };
  }
  auto written = output::export_job_output(prepared->options, prepared->rasters, prepared->sources, outDir, {}, converter,
                                           app.cancel(), std::nullopt, app.export_folders()->rules());
  if (!written) return std::unexpected(output::export_error_message(written.error()));
  return static_cast<std::uint64_t>(written->size());
}

files::ReservedName reserve_batch_job_name(ExportFolders& folders, const std::string& outDir, const std::string& exportName,
                                           const std::string& presetName, const std::set<std::string>& claimed) {
  const auto part = [&](std::string_view name) { return output::export_reservation_part(name, presetName); };
  // A name another machine's writer may still hold is not waited for: the batch takes the next.
  auto chosen = files::reserve_free_name(
      outDir, exportName, part,
      [&](std::string_view name) {
        return claimed.contains(part(name)) || output::export_prefix_exists(outDir, name, presetName);
      },
      folders.name_keeper(), folders.name_observer(), files::UndecidedName::Skip);
  return chosen ? std::move(*chosen) : files::ReservedName{exportName, {}};
}

std::vector<payloads::BatchJobResult> batch_export_task(App& app, const std::vector<std::string>& paths,
                                                        const std::string& outDir, const payloads::BatchOptions& opts,
                                                        std::size_t workers) {
  image::SharedBytes profile;
  std::string pattern;
  if (auto settings = app.state<stores::SettingsStore>()) {
    profile = load_icc_profile(*settings);
    pattern = stores::snapshot_settings(*settings).exportNamePattern;
  }
  workers = std::max<std::size_t>(workers, 1);
  const auto folder_use = app.export_folder_use(outDir);
  // The door into the folder, with the hot folders' rules; each export enters it with the same rules.
  (void)app.export_folders()->settle(outDir);
  const std::size_t total = paths.size();
  std::vector<payloads::BatchJobResult> results(total);
  std::set<std::string> claimed;  // the name parts this batch's jobs have taken
  bool folderMade = false;
  bool folderNew = false;  // made by this batch, for its reservations
  std::atomic<std::uint64_t> done{0};
  const auto finish = [&](std::size_t i, payloads::BatchJobResult result) {
    results[i] = std::move(result);
    const std::uint64_t now = done.fetch_add(1) + 1;
    app.events().emit("batch-progress", fmt::format("[{},{}]", now, total));
  };

  for (std::size_t start = 0; start < total; start += workers) {
    const std::size_t end = std::min(total, start + workers);
    std::vector<std::optional<ReadJob>> group(end - start);
    tbb::parallel_for(start, end, [&](std::size_t i) {
      auto file = job::read_job_zip(paths[i]);
      if (!file) return finish(i, failed(paths[i], job::job_file_error_message(file.error())));
      job::MaterialPreset& preset = file->manifest.preset;
      job::fill_preset_fallbacks(preset);
      std::string name = expand_export_name(pattern, file->manifest.jobName.value_or("job"), preset.name,
                                            naming_customer(file->manifest.items));
      group[i - start] = ReadJob{std::move(*file), std::move(name), {}};
    });
    // Names are reserved in path order, so which job keeps the plain name does not depend on
    // timing; each in the folder itself, so that no other process exporting there (another
    // station, through its own mount of a share) takes it too. (The folder is made for them.)
    for (auto& entry : group) {
      if (!entry) continue;
      if (!std::exchange(folderMade, true)) {
        folderNew = !files::identity_of(outDir);
        (void)files::create_folders(outDir);
      }
      const std::string& preset = entry->file.manifest.preset.name;
      files::ReservedName chosen = reserve_batch_job_name(*app.export_folders(), outDir, entry->name, preset, claimed);
      entry->name = std::move(chosen.name);
      entry->reserved = std::move(chosen.reservation);
      claimed.insert(output::export_reservation_part(entry->name, preset));
    }
    tbb::parallel_for(start, end, [&](std::size_t i) {
      std::optional<ReadJob>& entry = group[i - start];
      if (!entry) return;
      if (app.cancel().requested()) {
        entry.reset();
        return finish(i, failed(paths[i], "cancelled"));
      }
      // The export's own parallel work must not pick up another job of the group on this thread.
      const std::expected<std::uint64_t, std::string> written = tbb::this_task_arena::isolate([&] {
        return export_batch_job(app, entry->file.manifest, entry->file.assets, outDir, opts, profile, entry->name);
      });
      entry.reset();  // the job's sources go before the group ends, and its name with them: its files hold it now
      finish(i, written ? payloads::BatchJobResult{paths[i], true, "", *written}
                        : failed(paths[i], std::move(written.error())));
    });
  }

  // A folder made for the names of jobs that all failed goes again (only while it is empty).
  if (folderNew) (void)::rmdir(outDir.c_str());

  BatchCompleted completed;
  completed.jobs = total;
  completed.outDir = outDir;
  for (const auto& r : results) {
    if (!r.ok) ++completed.failed;
    completed.files += r.files;
  }
  hand_off_webhook(app, std::move(completed));
  return results;
}

std::vector<payloads::BatchJobResult> batch_export(App& app, std::vector<std::string> paths, std::string outDir,
                                                   payloads::BatchOptions opts) {
  // The jobs run as tasks of the library's arena, so they are counted by the processors it may use:
  // those this process may run on (a process limited to two cores of a large machine, or a
  // container, has fewer than the machine).
  const auto usable = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
  return batch_export_task(app, paths, outDir, opts, batch_worker_count(usable));
}

}  // namespace tq::app
