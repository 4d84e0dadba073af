#pragma once
// The export of a nested job into files in one folder: per sheet the print PDF, the cut files and,
// for the sheet whose index is 0, the preview PNG, written directly or through the converter stage
// (export_pipeline), in one loop over the sheets. The single entry of the core for every export;
// it knows the file names and the order of the steps, and leaves PDF, raster, marks and cut
// geometry to their own folders and the scheduling of the work made ahead to export_ahead.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/job/cancel.hpp"
#include "core/files/file_set.hpp"
#include "core/contour/placement_contour.hpp"
#include "core/cut/cut_paths.hpp"
#include "core/export/export_names.hpp"
#include "core/export/export_records.hpp"
#include "core/export/sheet_pdf.hpp"
#include "core/export_options/export_error.hpp"
#include "core/job/records.hpp"

namespace tq::output {

/// Exports every sheet of the options into `folder` (created with its parents) and returns the
/// written paths in order; an empty `converter` writes the PDFs directly. Refuses a job with
/// unplaced pieces before touching anything. Progress (done, total) runs 3t + 1 before and
/// 3t + 2, 3t + 3 after sheet t. The files are published as one set (core/files/file_set.hpp) once
/// every one is written, with `then_move` made after them when given; a failed export publishes
/// none of them, and the folder's earlier files of those names stay as they were. Those files
/// give way only when `options.replacesFiles`; else a file of one of the names fails the export. The export enters
/// the folder's door once, with the caller's `rules` (core/files/settle.hpp: the sets a crash cut
/// off finished first, the journals it may not act on reported to `rules.onRefused`); a caller
/// settles the folder no more itself, unless it must before it names the files (a hot-folder job
/// picks names that no file of the folder has): that caller passes `folderSettled`, and the door is
/// not entered twice. Once the set's journal is on the disk the export succeeds: a
/// set whose renames failed then appears at the folder's next settling, which `published` (when
/// given) tells. Once `cancel` is requested no sheet starts, the file being written is dropped,
/// nothing is published and the export fails ("write failed: cancelled").
std::expected<std::vector<std::string>, ExportError> export_job_output(const ExportOptions& options,
                                                                       const ItemRasters& rasters,
                                                                       const ItemSources& sources,
                                                                       const std::string& folder,
                                                                       const ExportProgressSink& progress,
                                                                       const ExportConverter& converter,
                                                                       job::Cancel cancel = {},
                                                                       std::optional<files::FileMove> then_move = {},
                                                                       const files::SettleRules& rules = {},
                                                                       files::Published* published = nullptr,
                                                                       bool folderSettled = false);

/// The export's placements on the sheet, in export order.
std::vector<const job::Placement*> placements_of(const ExportOptions& options, const job::Sheet& sheet);

/// The encoded preview of a sheet, or why it could not be made.
using PreviewPng = std::expected<std::vector<std::uint8_t>, ExportError>;

/// The preview PNG of a sheet: its copies composed at the preview resolution, with the density bars
/// and the marks, without a resolution chunk.
PreviewPng encode_sheet_preview(const ExportOptions& options, const job::Sheet& sheet,
                                std::span<const job::Placement* const> placements, const ItemRasters& rasters);

/// The texts of a sheet's cut files (`write_cut_svg`, `write_cut_dxf`, `write_cut_plt` of its cut
/// paths), each made when the options ask for that file.
struct CutFileTexts {
  std::optional<std::string> svg;
  std::optional<std::string> dxf;
  std::optional<std::string> plt;
};

/// The cut file texts the options ask for, of these cut paths.
CutFileTexts make_cut_file_texts(const ExportOptions& options, const job::Sheet& sheet,
                                 const std::vector<CutPath>& cut_paths);

/// What is made of a sheet before it is written, each part taken from here when given (null parts
/// are made when the sheet is written): its images (`prepare_sheet_images`), its page content
/// (`prepare_sheet_content` of the same input), the preview of sheet 0, its cut paths and the
/// texts of its cut files (`make_cut_file_texts` of those paths).
struct SheetMadeAhead {
  PreparedImages* images = nullptr;
  // In place of `images`: each image as soon as it is made (the sheet PDF's `awaitImage`).
  std::function<std::expected<PreparedImage, PdfSourceError>(const std::string& id)> awaitImage;
  SheetContent* content = nullptr;
  std::function<PreviewPng*()> preview;  // asked for once the sheet's PDF and cut files are written
  const std::vector<CutPath>* cutPaths = nullptr;
  CutFileTexts* cutFiles = nullptr;
  const std::vector<const job::Placement*>* placements = nullptr;  // none: placements_of the sheet
};

/// Where the files of an export's sheets go: the folder, the writer each sheet PDF is handed to
/// (empty: the PDF is saved straight into its file), whether that writer's stage draws the cut
/// layer after its conversion, the paths written so far, in order, and the set of files they are
/// published with (none: each is published as it is written).
struct SheetSink {
  std::string folder;
  SheetWriter writer;
  bool deferCutLayer = false;
  std::vector<std::string> written;
  files::FileSet* set = nullptr;
};

/// One sheet: "{job}_{preset}_seg{:02}_{dpi}.pdf" handed to the sink's writer, then its cut files
/// and, for index 0 with `preview`, "{job}_{preset}_preview.png" ("{job}_{preset}" as
/// `export_name_part` gives it). With `deferCutLayer` the PDF is
/// made without the cut layer and the job carries it instead. Appends each path to the sink as it
/// is produced. `ahead` holds what was made of the sheet beforehand; without a writer the PDF goes
/// into its file as it is saved. The files are the same either way. Once `cancel` is requested the
/// PDF being saved is dropped and the sheet fails.
std::expected<void, ExportError> export_sheet(const ExportOptions& options, const job::Sheet& sheet,
                                              const ItemRasters& rasters, const ItemSources& sources,
                                              const contour::ContourMap& contours, SheetSink& sink,
                                              const SheetMadeAhead& ahead = {}, job::Cancel cancel = {});

/// Writes the job's PDF bytes to its path (a cut layer in the job is ignored).
std::expected<void, ExportError> write_sheet_file(ConverterJob job);

/// The resolution of the preview of a W × H µm sheet: about 800 pixels on the longer side, at
/// most 300 dpi, at least 1.
std::uint32_t preview_dpi(std::int64_t width_um, std::int64_t height_um);

}  // namespace tq::output
