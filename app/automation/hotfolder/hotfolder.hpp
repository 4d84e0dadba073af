#pragma once
// Hot folders: the job that turns one input of a watched folder into printed sheets without an
// operator (import, copies from the file name, nesting on the folder's preset, export under the
// settings' name pattern, the log line and the webhook), the services the hot folders share, the
// bodies of the hot-folder store commands and of the page's answer to a PDF handed over for
// rendering. Each other concern has its own header, included here: an input's name and the forms
// of paths (hotfolder_names.hpp), an input after its job and the inputs that stay
// (hotfolder_inputs.hpp), the output folders and their door (hotfolder_outputs.hpp), taking an
// input for this station (hotfolder_claim.hpp). The watcher itself is hotfolder_watcher.hpp.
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/automation/hotfolder/hotfolder_claim.hpp"
#include "app/automation/hotfolder/hotfolder_inputs.hpp"
#include "app/automation/hotfolder/hotfolder_names.hpp"
#include "app/automation/hotfolder/hotfolder_outputs.hpp"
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
