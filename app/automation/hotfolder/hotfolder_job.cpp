#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <variant>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "app/naming/export_name.hpp"
#include "core/job/item_size.hpp"
#include "app/stores/settings.hpp"
#include "core/export/export.hpp"
#include "core/export/output_file.hpp"
#include "core/files/folder_entry.hpp"
#include "core/files/name_reservation.hpp"
#include "core/import/embed_source.hpp"
#include "core/import/import.hpp"
#include "core/import/raster_file.hpp"
#include "core/job/preset_geometry.hpp"
#include "core/nest/nest.hpp"
#include "core/text/file_name.hpp"
#include "core/text/utf8.hpp"

namespace tq::automation {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMaxCopies = 10'000;
constexpr double kFallbackDpi = 300.0;

std::string settings_pattern(const HotfolderServices& s) {
  if (!s.settings) return {};
  return stores::snapshot_settings(*s.settings).exportNamePattern;
}

/// Whether the two paths name one folder (by its device and inode, so also through two mounts of
/// one share).
bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         files::same_entry(sa, sb);
}

/// A journal of an output folder left as it is, on the hot-folder log under the name of a hot
/// folder that prints into that folder: once, also across starts when the application keeps the
/// record.
void report_refused(HotfolderServices& s, const std::string& outDir, const files::RefusedJournal& refused) {
  // A set that another station (or job) is still publishing is waited for quietly.
  if (refused.waiting) return;
  const bool first = s.exportFolders ? s.exportFolders->first_report(refused)
                                     : s.stuck.first_report("journal\n" + refused.journal.string());
  if (!first) return;
  std::string name;
  if (s.hotfolders) {
    for (const payloads::Hotfolder& f : s.hotfolders->copy()) {
      if (f.outDir == outDir || same_folder(f.outDir, outDir)) {
        name = f.name;
        break;
      }
    }
  }
  emit_hotfolder_log(s, fmt::format("[{}] ERROR {}: the file-set journal is left as it is ({}); its files are not "
                                    "published and its moves not made",
                                    name, display_path(refused.journal), refused.reason));
}

/// The rules of a hot folder's door into its output folder: the hot folders' watch folders as the
/// moves its journals may make, each journal left alone told of on the hot-folder log.
files::SettleRules output_rules(HotfolderServices& s, const std::string& outDir) {
  files::SettleRules rules = s.hotfolders ? hotfolder_settle_rules(s.hotfolders->copy()) : files::SettleRules{};
  rules.onRefused = [&s, outDir](const files::RefusedJournal& refused) { report_refused(s, outDir, refused); };
  return rules;
}

/// The door into an output folder, with those rules (each journal left alone also logged once a
/// run through the application's record when there is one).
files::FolderSettled settle_output_folder(HotfolderServices& s, const std::string& outDir) {
  const files::SettleRules rules = output_rules(s, outDir);
  return s.exportFolders ? s.exportFolders->settle(outDir, rules) : output::clean_output_folder(outDir, rules);
}

/// A printed input that stays where it is, once a run.
void report_printed_unmoved(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                            const std::string& error) {
  if (!s.stuck.first_report(input.at.string())) return;
  emit_hotfolder_log(s, fmt::format("[{}] ERROR {}: cannot move the input into \"done\" ({}); it was printed, stays at "
                                    "{} and is not printed again",
                                    folder.name, display_path(input.dropped), error, display_path(input.at)));
}

}  // namespace

files::SettleRules hotfolder_settle_rules(const std::vector<payloads::Hotfolder>& folders) {
  files::SettleRules rules;
  for (const payloads::Hotfolder& f : folders) {
    if (!f.watchDir.empty()) rules.watchFolders.push_back(absolute_path(f.watchDir));
  }
  return rules;
}

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec);
  return ec ? path : out.lexically_normal();
}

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

std::optional<FileInfo> query_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileInfo info;
  info.stamp.size = static_cast<std::uint64_t>(st.st_size);
  info.stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  return info;
}

void StuckInputs::remember(const std::string& path, FileStamp stamp) {
  std::lock_guard lock(mutex_);
  stuck_.insert_or_assign(path, stamp);
}

bool StuckInputs::holds(const std::string& path, const FileStamp& now) {
  std::lock_guard lock(mutex_);
  const auto it = stuck_.find(path);
  if (it == stuck_.end()) return false;
  if (it->second == now) return true;
  stuck_.erase(it);
  return false;
}

void StuckInputs::forget_missing() {
  std::lock_guard lock(mutex_);
  std::erase_if(stuck_, [](const auto& entry) { return !query_file(entry.first).has_value(); });
}

bool StuckInputs::first_report(const std::string& path) {
  std::lock_guard lock(mutex_);
  return reported_.insert(path).second;
}

std::size_t StuckInputs::reports() {
  std::lock_guard lock(mutex_);
  return reported_.size();
}

std::shared_ptr<std::mutex> OutputFolderLocks::lock_for(const std::string& outDir) {
  const std::string key = canonical_folder(outDir);
  std::lock_guard lock(mutex_);
  auto& slot = locks_[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void emit_hotfolder_log(HotfolderServices& s, std::string line) {
  if (s.emit) s.emit("hotfolder-log", json::to_compact(line));
}

std::string canonical_folder(const std::string& dir) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::path(dir), ec);
  return ec ? fs::path(dir).lexically_normal().string() : p.string();
}

std::string display_path(const fs::path& path) { return output::utf8_replacing_invalid(path.string()); }

std::optional<std::string> input_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> input_stem(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty()) return std::nullopt;
  if (!input_extension(path)) return name;
  return name.substr(0, name.rfind('.'));
}

std::uint32_t parse_copies_suffix(const fs::path& input) {
  const auto stem = input_stem(input);
  if (!stem || output::utf8_replacing_invalid(*stem) != *stem) return 1;
  const std::size_t at = stem->rfind("_x");
  if (at == std::string::npos) return 1;
  std::string_view rest = std::string_view(*stem).substr(at + 2);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) return 1;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc{} || end != rest.data() + rest.size()) return 1;
  return n >= 1 && n <= kMaxCopies ? n : 1;
}

std::string hotfolder_job_name(const fs::path& input) {
  const auto stem = input_stem(input);
  return stem ? output::utf8_replacing_invalid(*stem) : std::string("hotfolder");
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
    const auto finished = settle_output_folder(s, folder.outDir);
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
                                        output_rules(s, folder.outDir), nullptr, true);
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

fs::path processed_input_path(const fs::path& watchDir, const fs::path& input, bool success) {
  return watchDir / (success ? "done" : "failed") / input.filename();
}

void finish_hotfolder_output(HotfolderServices& s, const std::string& outDir) {
  const auto folderLock = s.outputs.lock_for(outDir);
  std::lock_guard lock(*folderLock);
  (void)settle_output_folder(s, outDir);
}

std::expected<void, std::string> move_processed_input(const fs::path& watchDir, const HotfolderInput& input,
                                                      bool success) {
  const std::string name = input.dropped.filename().string();
  if (name.empty()) return std::unexpected(std::string("the input has no file name"));
  // The folder's own failure is the cause to report (a read-only or full file system, or a name
  // planted there), not the rename's that follows from it.
  const auto target = watch_subfolder(watchDir, success ? "done" : "failed");
  if (!target) return std::unexpected(target.error().text);
  // From where it lies now: its station's folder, or the watch folder.
  const auto from = input.at != input.dropped ? files::open_folder(input.at.parent_path()) : open_watch_folder(watchDir);
  if (!from) return std::unexpected(from.error());
  const std::string at = input.at.filename().string();
  int error = files::rename_no_replace_at(from->get(), at, target->get(), name);
  if (error == EEXIST) {
    // An earlier input of that name is there: it gives way (its entry in that folder only).
    if (::unlinkat(target->get(), name.c_str(), 0) != 0) return std::unexpected(files::error_text(errno));
    error = files::rename_no_replace_at(from->get(), at, target->get(), name);
  }
  if (error != 0) return std::unexpected(files::error_text(error));
  return {};
}

void settle_hotfolder_input(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                            bool success, std::optional<FileStamp> taken) {
  // A job's export moves its input into "done" as it publishes the files; a file that replaced
  // the input meanwhile is not that input.
  if (success) {
    const auto now = query_file(input.at);
    if (!now) return;
    if (taken && now->stamp != *taken) {
      // Taken, it was still being written to: what it is now is a new input, for a later pass.
      if (input.at != input.dropped) (void)InputClaims::give_back(folder.watchDir, input.at);
      return;
    }
  }
  const auto moved = move_processed_input(folder.watchDir, input, success);
  if (moved) {
    // A set whose own move of the input failed keeps its journal: it has nothing left to do now.
    if (success) finish_hotfolder_output(s, folder.outDir);
    return;
  }
  if (success) {
    if (!query_file(input.at)) return;  // gone after all
    // Printed: the set's journal keeps the move for later starts, which try it again.
    report_printed_unmoved(s, folder, input, moved.error());
    return;
  }
  // Not printed: it goes back where it was dropped, where the customer sees it.
  const fs::path stays = input.at != input.dropped && InputClaims::give_back(folder.watchDir, input.at) ? input.dropped : input.at;
  const auto info = query_file(stays);
  if (!info) return;  // gone after all
  s.stuck.remember(stays.string(), info->stamp);
  emit_hotfolder_log(s, fmt::format("[{}] ERROR {}: cannot move the input into \"failed\" ({}); it stays and is not "
                                    "taken again until it changes",
                                    folder.name, display_path(input.dropped), moved.error()));
}

void log_hotfolder_failure(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                           std::string_view message) {
  emit_hotfolder_log(s, fmt::format("[{}] ERROR {}: {}", folder.name, display_path(input.dropped), message));
  settle_hotfolder_input(s, folder, input, false);
}

bool still_being_written(const HotfolderServices& s, const fs::path& at, const FileStamp& taken) {
  const auto now = query_file(at);
  if (!now) return false;
  if (now->stamp != taken) return true;
  const auto since = std::chrono::system_clock::now().time_since_epoch() - std::chrono::nanoseconds(now->stamp.modifiedNs);
  return since < s.changingGrace;
}

bool leave_for_later(const HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                     const FileStamp& taken) {
  if (!still_being_written(s, input.at, taken)) return false;
  if (input.at != input.dropped) (void)InputClaims::give_back(folder.watchDir, input.at);
  return true;
}

std::vector<files::FileIdentity> settle_outputs_of_watch_folder(HotfolderServices& s, const payloads::Hotfolder& folder) {
  std::vector<std::string> outputs{folder.outDir};
  if (s.hotfolders) {
    for (const payloads::Hotfolder& f : s.hotfolders->copy()) {
      if (!f.enabled || f.outDir.empty() || !same_folder(f.watchDir, folder.watchDir)) continue;
      if (std::ranges::none_of(outputs, [&](const std::string& o) { return o == f.outDir || same_folder(o, f.outDir); })) {
        outputs.push_back(f.outDir);
      }
    }
  }
  const files::SettleRules rules = s.hotfolders ? hotfolder_settle_rules(s.hotfolders->copy()) : files::SettleRules{};
  std::vector<files::FileIdentity> moving;
  for (const std::string& outDir : outputs) {
    const auto folderLock = s.outputs.lock_for(outDir);
    std::lock_guard lock(*folderLock);
    (void)settle_output_folder(s, outDir);
    for (const files::FileMove& m : files::pending_file_set_moves(outDir, rules)) {
      if (m.identity) moving.push_back(*m.identity);
    }
  }
  return moving;
}

std::vector<fs::path> settle_printed_inputs(HotfolderServices& s, const payloads::Hotfolder& folder) {
  std::vector<fs::path> waiting;
  const fs::path watch = absolute_path(folder.watchDir);
  const files::SettleRules rules = s.hotfolders ? hotfolder_settle_rules(s.hotfolders->copy()) : files::SettleRules{};
  for (const files::FileMove& m : files::pending_file_set_moves(folder.outDir, rules)) {
    // Another folder's input, unless its "done" is this watch folder's (by the folder itself: a
    // journal written through another path to it names it by that path).
    const fs::path into = m.to.parent_path();
    const bool ours = into == watch / "done" || (into.filename() == "done" && same_folder(into.parent_path(), watch));
    if (!ours) continue;
    // Named as the watcher lists the folder (the journal has it absolute).
    const bool inPlace = m.from.parent_path() == watch || same_folder(m.from.parent_path(), watch);
    const fs::path at = inPlace ? fs::path(folder.watchDir) / m.from.filename() : m.from;
    const HotfolderInput input(fs::path(folder.watchDir) / m.to.filename(), at);
    const auto moved = move_processed_input(folder.watchDir, input, true);
    if (moved) {
      finish_hotfolder_output(s, folder.outDir);  // the set has nothing left to do
      continue;
    }
    waiting.push_back(at);
    report_printed_unmoved(s, folder, input, moved.error());
  }
  return waiting;
}

}  // namespace tq::automation
