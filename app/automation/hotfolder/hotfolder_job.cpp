#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <variant>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "app/naming/export_name.hpp"
#include "core/job/item_size.hpp"
#include "app/stores/settings.hpp"
#include "core/export/export.hpp"
#include "core/export/output_file.hpp"
#include "core/files/name_reservation.hpp"
#include "core/import/embed_source.hpp"
#include "core/import/import.hpp"
#include "core/import/raster_file.hpp"
#include "core/job/preset_geometry.hpp"
#include "core/nest/nest.hpp"
#include "core/text/file_name.hpp"

namespace tq::automation {
namespace fs = std::filesystem;

namespace {

constexpr double kFallbackDpi = 300.0;

std::string settings_pattern(const HotfolderServices& s) {
  if (!s.settings) return {};
  return stores::snapshot_settings(*s.settings).exportNamePattern;
}

}  // namespace

std::vector<job::Instance> hotfolder_instances(const std::vector<HotfolderPiece>& pieces) {
  std::vector<job::Instance> out;
  for (const HotfolderPiece& p : pieces) {
    for (std::uint32_t k = 0; k < p.copies; ++k) out.push_back({p.id, k, p.wUm, p.hUm, true, 0});
  }
  return out;
}

job::NestInput hotfolder_nest_input(const job::MaterialPreset& preset, std::vector<job::Instance> instances) {
  job::NestInput in = job::nest_input_from_preset(preset, std::move(instances));
  const job::SideMargins m = job::effective_margins(preset);
  in.marginTopUm = m.top;
  in.marginRightUm = m.right;
  in.marginBottomUm = m.bottom;
  in.marginLeftUm = m.left;
  in.gutterYUm = job::effective_gutter_y(preset);
  in.strategy = job::Strategy::Balanced;
  in.align = job::Align::Left;
  in.freeAngleStepDeg = 0;
  return in;
}

std::optional<std::string> nest_refusal(const job::NestResult& result) {
  if (!result.unplacedItems.empty()) return fmt::format("{} pieces don't fit the preset", result.unplacedItems.size());
  if (std::ranges::find(result.errors, job::NestError::InvalidMargin) != result.errors.end()) {
    return std::string("the preset's margins leave no room for the pieces");
  }
  if (result.placements.empty() || result.sheets.empty()) return std::string("no piece was placed");
  return std::nullopt;
}

output::ExportOptions hotfolder_export_options(std::string jobName, const job::MaterialPreset& preset,
                                               const job::NestResult& nested,
                                               const std::vector<HotfolderPiece>& pieces) {
  output::ExportOptions o;
  o.jobName = std::move(jobName);
  o.presetName = preset.name;
  o.sheets = nested.sheets;
  o.placements = nested.placements;
  o.exportDpi = preset.exportDpi;
  o.cutContour = false;  // bbox
  o.preview = true;
  o.decorations.marksStyle = output::RegMarkStyle::Crosshair;
  for (const HotfolderPiece& p : pieces) o.itemSizeUm.insert_or_assign(p.id, job::BoxSize{p.wUm, p.hUm});
  return o;
}

void emit_hotfolder_log(HotfolderServices& s, std::string line) {
  if (s.emit) s.emit("hotfolder-log", json::to_compact(line));
}

std::expected<std::size_t, std::string> process_hotfolder_file(HotfolderServices& s, const payloads::Hotfolder& folder,
                                                               const job::MaterialPreset& preset,
                                                               const HotfolderInput& input) {
  // What the file is as it is read: only this file goes into "done" with the job's files (the
  // file claimed, when it was).
  const auto identity = input.claimed ? input.claimed : files::identity_of(input.at);
  // The file is read once: its bytes are also the source embedded. The watcher has checked, by
  // its metadata, that the input is a regular file where it lies now; the import opens it without
  // blocking and checks the open file again (core/files/user_file.hpp).
  auto read = import::import_artwork_file_with_bytes(input.at, kFallbackDpi);
  if (!read) return std::unexpected(import::import_error_message(read.error()));
  // Rewritten, or another file renamed over it, between the claim and the end of the read: what
  // was read is not printed (the caller tells why, as the input is no longer the one claimed).
  if (const auto after = files::identity_of(input.at); !after || !identity || !files::same_file(*identity, *after)) {
    return std::unexpected(std::string(files::kFenceLostText));
  }
  const job::Artwork& art = read->imported.artwork;

  HotfolderPiece piece;
  piece.id = "hf";
  piece.raster = read->imported.raster;
  piece.copies = parse_copies_suffix(input.dropped);
  if (const auto& b = art.transparentBoundsUm) {
    piece.wUm = b->w;
    piece.hUm = b->h;
  } else {
    piece.wUm = art.physicalWUm;
    piece.hUm = art.physicalHUm;
  }
  auto source = import::choose_embed_source(art, read->bytes, piece.raster, import::SourceRule::SvgRequired);
  if (!source) return std::unexpected(std::move(source.error()));
  if (!std::holds_alternative<output::RgbaSource>(source->source)) piece.embedSource = std::move(*source);
  return run_hotfolder_job(s, folder, preset, input, {std::move(piece)}, identity);
}

std::expected<std::size_t, std::string> run_hotfolder_job(HotfolderServices& s, const payloads::Hotfolder& folder,
                                                          const job::MaterialPreset& preset, const HotfolderInput& input,
                                                          const std::vector<HotfolderPiece>& pieces,
                                                          std::optional<files::FileIdentity> inputIdentity) {
  if (!inputIdentity) inputIdentity = files::identity_of(input.at);
  output::ItemRasters rasters;
  output::ItemSources sources;
  for (const HotfolderPiece& p : pieces) {
    rasters.insert_or_assign(p.id, p.raster);
    if (p.embedSource) {
      sources.insert_or_assign(p.id, *p.embedSource);
    } else {
      sources.erase(p.id);
    }
  }
  std::uint64_t copies = 0;
  for (const HotfolderPiece& p : pieces) copies += p.copies;
  if (auto fits = job::check_nest_pieces(copies, s.pieceLimit); !fits) return std::unexpected(std::move(fits.error()));
  const job::NestResult nested = nest::nest(hotfolder_nest_input(preset, hotfolder_instances(pieces)), s.cancel);
  if (s.cancel.requested()) return std::unexpected(std::string("cancelled"));
  if (auto refusal = nest_refusal(nested)) return std::unexpected(std::move(*refusal));

  const std::string wanted = app::expand_export_name(settings_pattern(s), hotfolder_job_name(input.dropped), preset.name, std::nullopt);
  std::string exportName;
  std::expected<std::vector<std::string>, output::ExportError> written;
  {
    // One job at a time per output folder, and names that no earlier job's files carry.
    const auto folderLock = s.outputs.lock_for(folder.outDir);
    std::lock_guard lock(*folderLock);
    const app::ExportFolders::Use folderUse(s.exportFolders, folder.outDir);
    // A set whose publication a crash cut off is finished first; when it was this input's, the
    // input has gone into "done" with it, and it is not printed again.
    // (A journal records absolute paths, which alone it may move.)
    const fs::path from = absolute_path(input.at);
    const auto finished = settle_hotfolder_output(s, folder.outDir);
    // (Told by the file itself, which a journal written through another path to the folder names
    // by another path.)
    if (std::ranges::any_of(finished.moved, [&](const files::FileMove& m) {
          return m.from == from || (m.identity && inputIdentity && files::same_file(*m.identity, *inputIdentity));
        })) {
      return std::size_t{0};
    }
    // The name is taken on the share itself: reserved by an exclusive create that no other
    // station, through whichever mount, can make too, and free of files. The reservation goes
    // when the set is out (its files then hold the name) or dropped.
    files::NameReservation reserved;
    bool undecided = false;
    exportName = output::distinct_name(wanted, [&](std::string_view name) {
      auto held = files::reserve_name(folder.outDir, output::export_reservation_part(name, preset.name),
                                      s.claims.keeper(), s.claims.observer());
      if (!held && held.error() == EAGAIN) undecided = true;
      if (undecided || (!held && held.error() == EEXIST)) return !undecided;
      if (output::export_prefix_exists(folder.outDir, name, preset.name)) return true;
      // A folder where nothing can be made: the export says why.
      if (held) reserved = std::move(*held);
      return false;
    });
    // Not "-2" for a name that a dead station may still hold: asked again at a later pass, by when
    // its lease has been seen renewed or standing still.
    if (undecided) return std::unexpected(std::string(kNameUndecidedText));
    const output::ExportOptions options = hotfolder_export_options(exportName, preset, nested, pieces);
    // The input goes into "done" in the same step as its files appear. The folder was settled
    // just now, holding its jobs' lock: the export does not enter its door again. A set that
    // appears at the next settling (its renames failed once its journal was on the disk) is
    // printed all the same.
    written = output::export_job_output(options, rasters, sources, folder.outDir, [](std::uint64_t, std::uint64_t) {},
                                        {}, s.cancel,
                                        files::FileMove{from, absolute_path(processed_input_path(folder.watchDir, input.dropped, true)),
                                                        inputIdentity, inputIdentity.has_value()},
                                        hotfolder_output_rules(s, folder.outDir), nullptr, true);
  }
  if (!written) return std::unexpected(output::export_error_message(written.error()));

  emit_hotfolder_log(s, fmt::format("[{}] {} → {} file(s)", folder.name, display_path(input.dropped), written->size()));
  if (s.webhook) {
    HotfolderCompletedPayload payload;
    payload.files = *written;
    payload.hotfolder = folder.name;
    payload.jobName = exportName;
    payload.presetName = preset.name;
    payload.sheets = nested.sheets.size();
    s.webhook(std::move(payload));
  }
  return written->size();
}

}  // namespace tq::automation
