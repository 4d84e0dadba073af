#pragma once
// Batch export: the print files of many saved job files in one run, with one set of output
// switches and into one folder, without opening the jobs in the editor. Everything a job needs
// comes from its own file (manifest and embedded sources); the batch never touches AppState. A
// failing job never stops the others: each path gets its own result, in path order, and the page
// hears "batch-progress" [done, total] after every job and the webhooks "batch.completed" at the
// end. The naming of the output (the file-name pattern) is export_name's, sheet output is
// core/export's; this file schedules the jobs, decodes their sources and builds their options.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/payloads/export_request.hpp"
#include "app/payloads/replies.hpp"
#include "app/state/app.hpp"
#include "core/job/cancel.hpp"
#include "core/export/export_records.hpp"
#include "core/files/name_reservation.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/job_file.hpp"
#include "core/job/records.hpp"

namespace tq::app {

/// The jobs of a batch in flight at once: a quarter of the logical processors, at least 1 and at
/// most 3 (0, an unknown count, gives 1).
std::size_t batch_worker_count(unsigned logical_processors);

/// Item id -> customer for every item that has one: the piece labels of a batch job.
std::map<std::string, std::string> item_customer_map(const std::vector<job::JobItem>& items);

/// What one batch job hands sheet output.
struct BatchJobExport {
  output::ExportOptions options;
  output::ItemRasters rasters;  // item id -> its artwork's raster, shared between the items
  output::ItemSources sources;  // item id -> its artwork's embeddable source, where it has one
};

/// Everything of one job but the writing: every artwork's raster decoded from its asset (at the
/// larger of its `dpiX` and the preset's resolution when it has a `dpiX`), the embeddable sources
/// (usable JPEGs, CMYK TIFFs, SVG text converted to PDF, PDF pages), the saved nest when it placed
/// something and left nothing out, else a fresh nest on the preset, and the options: the name, the
/// preset's name and resolution, bleeds, customers as labels, every item's own size, the printer
/// profile and the batch's switches. The manifest's preset has its fallbacks filled. Failures:
/// "asset missing for {}", "corrupt embedded asset {}: {}", "{} piece(s) don't fit the preset",
/// "invalid margins on preset '{}': no room for pieces", "no piece of the job could be placed".
std::expected<BatchJobExport, std::string> prepare_batch_job(const job::JobManifest& manifest,
                                                             const job::JobAssets& assets,
                                                             const payloads::BatchOptions& opts,
                                                             const image::SharedBytes& printerProfile,
                                                             const std::string& exportName,
                                                             std::uint64_t pieceLimit = UINT64_MAX, job::Cancel cancel = {});

/// One job: prepare_batch_job, the colour conversion when the options ask for "rgb" or "cmyk"
/// (refused without Ghostscript: "Ghostscript non trovato: installalo o disattiva la conversione
/// colori"), then sheet output into `outDir`. The number of files written, or the error text.
std::expected<std::uint64_t, std::string> export_batch_job(App& app, const job::JobManifest& manifest,
                                                           const job::JobAssets& assets, const std::string& outDir,
                                                           const payloads::BatchOptions& opts,
                                                           const image::SharedBytes& printerProfile,
                                                           const std::string& exportName);

/// The name a batch job's files get in `outDir`: the first of its export name, "{name}-2",
/// "{name}-3", ... that no other writer (of this batch, or of any process exporting into that
/// folder, through whichever mount) holds reserved there, that `claimed` (the name parts this
/// batch's jobs took already) does not hold and that no file of the folder starts with; its part
/// reserved there for as long as the returned reservation lives. A name whose holder is not known
/// yet to live or be gone (another machine's) counts as taken.
files::ReservedName reserve_batch_job_name(ExportFolders& folders, const std::string& outDir, const std::string& exportName,
                                           const std::string& presetName, const std::set<std::string>& claimed);

/// The batch body on the blocking pool: the printer profile and the name pattern once from the
/// settings, the paths in consecutive groups of `workers` jobs run together (a group starts when
/// the one before has finished), the output names reserved in path order, "batch-progress" after
/// each job, the "batch.completed" hand-off at the end. Never fails.
std::vector<payloads::BatchJobResult> batch_export_task(App& app, const std::vector<std::string>& paths,
                                                        const std::string& outDir, const payloads::BatchOptions& opts,
                                                        std::size_t workers);

/// Body of batch_export: batch_export_task with batch_worker_count of this machine.
std::vector<payloads::BatchJobResult> batch_export(App& app, std::vector<std::string> paths, std::string outDir,
                                                   payloads::BatchOptions opts);

}  // namespace tq::app
