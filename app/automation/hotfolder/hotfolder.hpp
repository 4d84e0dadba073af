#pragma once
// Hot folders: the job that turns one input of a watched folder into printed sheets without an
// operator (import, copies from the file name, nesting on the folder's preset, export under the
// settings' name pattern, the log line and the webhook), the move of the input into "done" or
// "failed", the bodies of the hot-folder store commands and of the page's answer to a PDF handed
// over for rendering. The watcher itself is hotfolder_watcher.hpp.
//
// Everything reaches the application through HotfolderServices (the stores, the events and the
// webhook hand-off, made once by the application); nothing here knows the App, AppState or the
// command surface. A job keeps its rasters and sources in maps of its own.
//
// Beyond the plain road: jobs into one output folder run one at a time, and a job whose files
// would take names already in that folder gets the first free "-2", "-3", … form of its export
// name; a nest that places nothing (invalid margins included) fails the input. A station takes an
// input before it prints it (hotfolder_claim.hpp), so that of several stations on one folder only
// one prints it. A printed input that cannot be moved into "done" is remembered by the journal of
// its set, which stays until the move is made: it is logged once per start and never printed
// again. An input that fails while it is still being written (changed since it was taken, or
// written within the last moments) is not failed but left for a later pass.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/automation/hotfolder/hotfolder_claim.hpp"
#include "app/automation/webhooks/webhook.hpp"
#include "app/payloads/hotfolder.hpp"
#include "app/payloads/import_payloads.hpp"
#include "app/stores/stores.hpp"
#include "app/state/export_folders.hpp"
#include "core/job/cancel.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"
#include "core/json/json.hpp"
#include "core/export_options/export_options.hpp"
#include "core/pdf/artwork_source.hpp"

namespace tq::automation {

/// The failure of a job whose set's name is reserved by a station not yet known to live or to be
/// gone: not a fault; the input goes back and is taken again at a later pass.
inline constexpr const char* kNameUndecidedText =
    "the set's name is reserved by another station not yet known to live or to be gone";

/// What a file's metadata says: enough to tell that it changed.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The metadata of the file at `path`, links followed; none when it cannot be queried.
struct FileInfo {
  FileStamp stamp;
  bool regular = false;
  bool directory = false;
};
std::optional<FileInfo> query_file(const std::filesystem::path& path);

/// The inputs that could not be moved out of their watch folder, with what they looked like then,
/// and the printed inputs whose move into "done" has been reported in this run.
class StuckInputs {
 public:
  void remember(const std::string& path, FileStamp stamp);
  /// True while the input at `path` is remembered with this very stamp; a changed input is
  /// forgotten (and taken again).
  bool holds(const std::string& path, const FileStamp& now);
  /// Forgets the inputs that are gone.
  void forget_missing();
  /// True the first time it is asked about `path` (so that it is logged once a run).
  bool first_report(const std::string& path);
  /// How many paths have been reported so far.
  std::size_t reports();

 private:
  std::mutex mutex_;
  std::map<std::string, FileStamp> stuck_;
  std::set<std::string> reported_;
};

/// An input as a job sees it: where it was dropped (its name in log lines, the job's name and its
/// copies, and its name in "done" or "failed"), and where it lies now: in this station's folder
/// once taken (hotfolder_claim.hpp), or still where it was dropped when the watch folder cannot be
/// written.
struct HotfolderInput {
  std::filesystem::path dropped;
  std::filesystem::path at;
  /// What the input was right after this station claimed it: the one file it prints, and only
  /// while that file is still where it claimed it (none: not claimed, taken as read).
  std::optional<files::FileIdentity> claimed;
  HotfolderInput(std::filesystem::path path) : dropped(path), at(std::move(path)) {}  // NOLINT: not taken
  HotfolderInput(std::filesystem::path d, std::filesystem::path a) : dropped(std::move(d)), at(std::move(a)) {}
};

/// One lock per output folder (by its canonical path): the jobs that write into one folder run one
/// after another.
class OutputFolderLocks {
 public:
  std::shared_ptr<std::mutex> lock_for(const std::string& outDir);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

/// What the hot folders use of the application, made once by it and shared by the watcher and the
/// PDF answers. A null store is one that is not registered.
struct HotfolderServices {
  std::shared_ptr<stores::HotfolderStore> hotfolders;
  std::shared_ptr<stores::PresetStore> presets;
  std::shared_ptr<stores::SettingsStore> settings;
  /// Emits an event with its JSON payload; failures are the emitter's business.
  std::function<void(std::string_view event, std::string json)> emit;
  /// The webhook hand-off of a finished job (returns at once).
  std::function<void(WebhookPayload)> webhook;
  OutputFolderLocks outputs;
  StuckInputs stuck;
  InputClaims claims;
  /// An input whose job fails while its last write is more recent than this is taken to be still
  /// being written (a copy that pauses): it is left for a later pass rather than failed.
  std::chrono::milliseconds changingGrace{30'000};
  /// The most pieces one job may nest (job::check_nest_pieces).
  std::uint64_t pieceLimit = UINT64_MAX;
  /// Set when the process is ending: the job under way stops early.
  job::Cancel cancel;
  /// The application's record of the folders exports write into (none: not recorded).
  std::shared_ptr<app::ExportFolders> exportFolders;
};

/// Emits one "hotfolder-log" line.
void emit_hotfolder_log(HotfolderServices& s, std::string line);

/// One thing a hot-folder job nests and prints: a raster or SVG file ("hf"), or a PDF page ("p1",
/// "p2", …).
struct HotfolderPiece {
  std::string id;
  image::SharedRgba raster;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
  std::uint32_t copies = 1;
  std::optional<output::ItemSource> embedSource;  // none: the raster is embedded
};

/// The file name's extension as the hot folders read it: the text after the last '.', none for a
/// name without '.', one whose only '.' leads (".png") and "..".
std::optional<std::string> input_extension(const std::filesystem::path& path);
/// The file name without that extension; none when the path has no file name.
std::optional<std::string> input_stem(const std::filesystem::path& path);

/// The copies count of an input named "…_x{n}.ext": n from 1 to 10,000, an optional single '+'
/// before the digits; 1 for anything else.
std::uint32_t parse_copies_suffix(const std::filesystem::path& input);

/// The job name of an input: its stem (invalid UTF-8 replaced), "hotfolder" without a file name.
std::string hotfolder_job_name(const std::filesystem::path& input);

/// The path made absolute and normal (as a journal records it); as it is when that fails.
std::filesystem::path absolute_path(const std::filesystem::path& path);

/// The canonical form of a folder that may not exist yet (the lexical form when even that fails).
std::string canonical_folder(const std::string& dir);

/// A path as it is shown in log lines and events.
std::string display_path(const std::filesystem::path& path);

/// Imports a raster or SVG input and runs the job on it as one piece. The number of written
/// files, or the error text. Moves the input only as `run_hotfolder_job` does.
std::expected<std::size_t, std::string> process_hotfolder_file(HotfolderServices& s, const payloads::Hotfolder& folder,
                                                               const job::MaterialPreset& preset,
                                                               const HotfolderInput& input);

/// Nests the pieces on the preset, exports them into the folder's `outDir`, logs the success line
/// and hands the webhook over. The number of written files, or the error text; logs no failure.
/// The export moves the input into "done" as its files are published, while it is still the file
/// of `inputIdentity` (what it was when it was read; none: taken now), so that a file that replaced
/// it meanwhile stays and is printed as a new input; an input that a set finished after a crash
/// moves now is not exported again (0 files).
std::expected<std::size_t, std::string> run_hotfolder_job(HotfolderServices& s, const payloads::Hotfolder& folder,
                                                          const job::MaterialPreset& preset,
                                                          const HotfolderInput& input,
                                                          const std::vector<HotfolderPiece>& pieces,
                                                          std::optional<files::FileIdentity> inputIdentity = std::nullopt);

/// What the hot folders allow a journal of an output folder: moves within their watch folders.
files::SettleRules hotfolder_settle_rules(const std::vector<payloads::Hotfolder>& folders);

/// The copies of the pieces in order: item id = piece id, instance index 0 … copies − 1, free to
/// turn.
std::vector<job::Instance> hotfolder_instances(const std::vector<HotfolderPiece>& pieces);
/// The nesting request of a job: the preset's geometry with every fallback applied, "balanced".
job::NestInput hotfolder_nest_input(const job::MaterialPreset& preset, std::vector<job::Instance> instances);
/// Why a nest cannot be exported ("{} pieces don't fit the preset", invalid margins, nothing
/// placed), or none.
std::optional<std::string> nest_refusal(const job::NestResult& result);
/// The export of a job: no cut, no marks, the preview, each piece's own size.
output::ExportOptions hotfolder_export_options(std::string jobName, const job::MaterialPreset& preset,
                                               const job::NestResult& nested,
                                               const std::vector<HotfolderPiece>& pieces);

/// Where an input goes after its job: "done" (success) or "failed" below the watch folder, under its
/// own name.
std::filesystem::path processed_input_path(const std::filesystem::path& watchDir, const std::filesystem::path& input,
                                           bool success);

/// Finishes the sets of files whose publication in the output folder a crash cut off (and with
/// them the moves of their inputs into "done"), one job at a time with the folder's jobs.
void finish_hotfolder_output(HotfolderServices& s, const std::string& outDir);

/// Moves the input into "done" (success) or "failed" below the watch folder, under the name it was
/// dropped with, replacing a file of that name there: into that folder as it is (made when missing,
/// a real folder of this user, never through a link), by the rename that never replaces (an
/// earlier file of the name is removed from that folder first). The failure text when it stays
/// where it is: the error of the step that failed (making or checking the folder, or the rename).
std::expected<void, std::string> move_processed_input(const std::filesystem::path& watchDir,
                                                      const HotfolderInput& input, bool success);

/// Moves the input after its job; an input that will not move is logged once and remembered. After
/// a success, an input that no longer looks as it did when it was `taken` is another file under
/// its name: it stays, to be taken as a new input.
void settle_hotfolder_input(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                            bool success, std::optional<FileStamp> taken = std::nullopt);

/// Logs "[{name}] ERROR {path}: {message}" and moves the input into "failed".
void log_hotfolder_failure(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                           std::string_view message);

/// Whether an input whose job failed is still being written: its stamp differs from the one it
/// had when taken, or its last write is within `changingGrace`. Such an input is given back to
/// the watch folder (when taken) and neither logged nor failed.
bool still_being_written(const HotfolderServices& s, const std::filesystem::path& at, const FileStamp& taken);
/// When the input is still being written: gives it back (when taken) and says so.
bool leave_for_later(const HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                     const FileStamp& taken);

/// Settles, now, the output folders of the enabled hot folders that watch the folder's watch folder
/// (itself among them; one job at a time with each folder's jobs), and answers the files that their
/// journals still have to move: what a station must not hand back (hotfolder_claim.hpp).
std::vector<files::FileIdentity> settle_outputs_of_watch_folder(HotfolderServices& s, const payloads::Hotfolder& folder);

/// The printed inputs of this folder that a published set in its output folder has still to move
/// into "done" (their journal stays until then): each move is tried again, and one that still
/// cannot be made is logged once a run. Their paths (not to be printed or given back again).
std::vector<std::filesystem::path> settle_printed_inputs(HotfolderServices& s, const payloads::Hotfolder& folder);

// The store commands: list_hotfolders, upsert_hotfolder, delete_hotfolder.

std::vector<payloads::Hotfolder> hotfolder_list(const stores::HotfolderStore& store);
/// Replaces the first record with the same id (in place) or appends it; writes; the whole list.
std::expected<std::vector<payloads::Hotfolder>, std::string> hotfolder_upsert(stores::HotfolderStore& store,
                                                                              payloads::Hotfolder folder);
/// Removes every record with the id; writes (also when nothing matched); the whole list.
std::expected<std::vector<payloads::Hotfolder>, std::string> hotfolder_delete(stores::HotfolderStore& store,
                                                                              const std::string& id);
void remove_hotfolder_by_id(std::vector<payloads::Hotfolder>& list, std::string_view id);

/// The first preset with this id, byte for byte.
std::optional<job::MaterialPreset> find_preset_by_id(const std::vector<job::MaterialPreset>& presets,
                                                     std::string_view id);

// The PDF hand-off: "hotfolder-pdf" out, hotfolder_process_pdf back.

/// The payload of "hotfolder-pdf".
struct HotfolderPdfEvent {
  std::string hfId;
  std::string path;
};
constexpr auto json_description(json::Of<HotfolderPdfEvent>) {
  using namespace tq::json;
  return record<HotfolderPdfEvent>("HotfolderPdfEvent", required("hfId", &HotfolderPdfEvent::hfId),
                                   required("path", &HotfolderPdfEvent::path));
}

/// The rejection of an answer for a path that is not waiting for one.
std::string not_pending_text(std::string_view path);

/// The checks of hotfolder_process_pdf on the worker. Only a path handed over for this very hot
/// folder, still waiting for its answer and lying directly in the folder's watch folder is taken;
/// it is then marked as being processed (not offered again) until the body has moved it. Returns
/// the body that settles the input (run on the blocking pool), or the rejection text.
std::expected<std::function<void()>, std::string> claim_hotfolder_pdf(std::shared_ptr<HotfolderServices> s,
                                                                      std::string hfId, std::string path,
                                                                      std::vector<payloads::PdfPage> pages,
                                                                      std::optional<std::string> error);

/// The body for rendered pages: one piece per page, the job, the move into "done" or "failed".
void hotfolder_process_pdf_task(HotfolderServices& s, const payloads::Hotfolder& folder,
                                const job::MaterialPreset& preset, const HotfolderInput& path,
                                const std::vector<payloads::PdfPage>& pages);

/// A page size in millimetres as whole micrometres: rounded half away from zero, NaN 0, clamped.
std::int64_t page_mm_to_um(double mm);

}  // namespace tq::automation
