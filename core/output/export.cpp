/*
 * Writes a print job to a folder: one PDF per sheet, optional SVG, DXF and PLT cut files, and one
 * PNG preview. The costly parts are prepared ahead on worker threads by ExportAhead, while the job
 * loop takes each sheet's parts in turn and hands them to export_sheet, which makes for itself
 * whatever was not prepared. The background tasks read the options, sources, rasters and contours
 * by reference, so those must stay alive and unchanged until ExportAhead is destroyed. With a
 * converter, the sheets go through the export pipeline instead of the loop.
 */
#include "core/output/export.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <tbb/task_group.h>

#include "core/output/compose.hpp"
#include "core/output/cut_files.hpp"
#include "core/output/cut_paths.hpp"
#include "core/output/export_pipeline.hpp"
#include "core/output/file_name.hpp"
#include "core/output/marks.hpp"
#include "core/output/marks_raster.hpp"
#include "core/output/output_file.hpp"
#include "core/output/placement_raster.hpp"
#include "core/output/png.hpp"
#include "core/output/sheet_pdf.hpp"

namespace tq::output {
namespace {

namespace fs = std::filesystem;

std::string join(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

std::expected<void, ExportError> write_text_file(const std::string& path, const std::string& text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto done = write_output_file(path, std::span(data, text.size())); !done) {
    return std::unexpected(ExportError::write_failed(std::move(done.error())));
  }
  return {};
}

}  // namespace

// Called either as a background task or directly by write_preview. Failures, including exhausted
// memory, come back as the error value, so a preview made ahead can hold its error until the file
// is due to be written.
PreviewPng encode_sheet_preview(const ExportOptions& options, const job::Sheet& sheet,
                                std::span<const job::Placement* const> placements, const ItemRasters& rasters) {
  try {
    const std::uint32_t dpi = preview_dpi(sheet.widthUm, sheet.heightUm);
    const std::uint32_t w = um_to_px(sheet.widthUm, dpi);
    const std::uint32_t h = um_to_px(sheet.heightUm, dpi);
    // Refuses an oversized sheet before the pieces are collected or anything is allocated for the
    // raster.
    if (!raster_bytes(w, h)) return std::unexpected(ExportError::out_of_memory());
    std::vector<SheetPiece> pieces;
    for (const job::Placement* p : placements) {
      // A placement without artwork is left out of the picture and does not fail the preview.
      if (auto piece = find_placement_artwork(rasters, *p, options.itemSizeUm)) pieces.push_back(std::move(*piece));
    }
    auto raster = compose_sheet_raster(sheet.widthUm, sheet.heightUm, dpi, pieces, ResizeFilter::Triangle);
    if (!raster) return std::unexpected(std::move(raster.error()));
    if (options.densityBarsUm) draw_density_bars_raster(*raster, *options.densityBarsUm, options.densityBarsOffsetUm, dpi);
    // The marks are drawn last and so lie over both the artwork and the density bars.
    if (const auto marks = build_sheet_marks(options, sheet)) draw_marks_raster(*raster, dpi, *marks);
    // The preview file carries no resolution chunk.
    auto png = encode_png(*raster, std::nullopt, 0);
    if (!png) return std::unexpected(ExportError::write_failed(std::move(png.error())));
    return std::move(*png);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExportError::out_of_memory());
  }
}

namespace {

// Asks for the preview made ahead first. A null answer, or no function at all, means it is encoded
// here; a failure stored by the background task is returned just like one that happens now.
std::expected<void, ExportError> write_preview(const ExportOptions& options, const job::Sheet& sheet,
                                               std::span<const job::Placement* const> placements,
                                               const ItemRasters& rasters, const std::string& path,
                                               const std::function<PreviewPng*()>& ahead) {
  PreviewPng* made = ahead ? ahead() : nullptr;
  auto png = made != nullptr ? std::move(*made) : encode_sheet_preview(options, sheet, placements, rasters);
  if (!png) return std::unexpected(std::move(png.error()));
  if (auto done = write_output_file(path, *png); !done) {
    return std::unexpected(ExportError::write_failed(std::move(done.error())));
  }
  return {};
}

}  // namespace

std::uint32_t preview_dpi(std::int64_t width_um, std::int64_t height_um) {
  // At least 1, so that an empty sheet does not divide by zero.
  const std::int64_t longer = std::max<std::int64_t>(std::max(width_um, height_um), 1);
  const double raw = std::ceil(20320000.0 / static_cast<double>(longer));
  // Rounds up and bounds the value before the cast, because converting a double outside the
  // integer's range is undefined. A longer side of 1000000 µm gives 20.32 and thus 21 dpi; 50000
  // µm gives 406.4, becomes 407 and is then capped at 300.
  const std::uint32_t dpi = raw <= 0.0 ? 0 : raw >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(raw);
  return std::max<std::uint32_t>(std::min<std::uint32_t>(dpi, 300), 1);
}

// Writes the document bytes only; a cut layer carried by the job is not looked at here.
std::expected<void, ExportError> write_sheet_file(ConverterJob job) {
  if (auto done = write_output_file(job.path, job.pdf); !done) {
    return std::unexpected(ExportError::write_failed(std::move(done.error())));
  }
  return {};
}

// The pointers lead into options.placements and keep its order, so that vector must neither change
// nor go away while they are in use. A sheet without pieces yields an empty list.
std::vector<const job::Placement*> placements_of(const ExportOptions& options, const job::Sheet& sheet) {
  std::vector<const job::Placement*> placements;
  for (const job::Placement& p : options.placements) {
    if (p.sheetIndex == sheet.index) placements.push_back(&p);
  }
  return placements;
}

namespace {

// The sheet PDF's input for these placements and cut paths (both read in place).
SheetPdfInput sheet_pdf_input(const ExportOptions& options, const job::Sheet& sheet,
                              std::span<const job::Placement* const> placements, const ItemSources& sources,
                              std::span<const CutPath> cut_paths, bool defer_cut_layer) {
  // The result owns little: placements, sources, item sizes and cut paths are borrowed, and the
  // caller keeps them alive until the document or content has been made.
  SheetPdfInput input;
  input.densityBarsUm = options.densityBarsUm;
  input.densityBarsOffsetUm = options.densityBarsOffsetUm;
  input.marks = build_sheet_marks(options, sheet);
  input.placements = placements;
  input.sources = &sources;
  input.itemSizeUm = &options.itemSizeUm;
  input.sheetWidthUm = sheet.widthUm;
  input.sheetHeightUm = sheet.heightUm;
  // The cut paths enter the PDF only when a spot colour is set and the cut is wanted in the PDF;
  // with the spot alone they go to the separate cut files.
  if (options.cutSpot && options.cutInPdf) {
    input.cutSpot = options.cutSpot;
    input.cutPaths = cut_paths;
  }
  input.printerProfile = options.printerProfile;
  // A deferred cut layer is still described by the input above but kept out of the document, so
  // that it can travel beside it in the converter job.
  input.cutLayerInPdf = !defer_cut_layer;
  return input;
}

}  // namespace

// Writes the files of one sheet in a fixed order: PDF, SVG, DXF, PLT, preview. The first failure
// returns at once, and files finished before it stay on disk. Passing a writer switches from
// streaming the PDF to disk to building it in memory and handing it over.
std::expected<void, ExportError> export_sheet(const ExportOptions& options, const job::Sheet& sheet,
                                              const ItemRasters& rasters, const ItemSources& sources,
                                              const contour::ContourMap& contours, const std::string& folder,
                                              std::vector<std::string>& written, bool defer_cut_layer,
                                              const SheetWriter& writer, const SheetMadeAhead& ahead) {
  const std::string job_name = sanitize_file_name(options.jobName);
  const std::string preset_name = sanitize_file_name(options.presetName);
  // Sheet index 0 at 300 dpi gives a name ending in _seg01_300. Adding 1ull widens the index
  // first, so the largest index cannot wrap to 0.
  const std::string base = fmt::format("{}_{}_seg{:02}_{}", job_name, preset_name, sheet.index + 1ull, options.exportDpi);

  std::vector<CutPath> own_cut_paths;
  // Traced paths from the work ahead are used when present; otherwise they are computed here, and
  // only if there is a cut spot to use them.
  if (options.cutSpot && ahead.cutPaths == nullptr) own_cut_paths = sheet_cut_paths(options, sheet, contours);
  const std::vector<CutPath>& cut_paths = ahead.cutPaths != nullptr ? *ahead.cutPaths : own_cut_paths;
  const std::vector<const job::Placement*> placements = placements_of(options, sheet);
  const bool cut_in_pdf = options.cutSpot && options.cutInPdf;

  SheetPdfInput input = sheet_pdf_input(options, sheet, placements, sources, cut_paths, defer_cut_layer);
  input.prepared = ahead.images;
  input.content = ahead.content;
  const std::string pdf_path = join(folder, base + ".pdf");
  OutputFile file(pdf_path);
  // Keeps the file's own message. It is checked before the document's result, so a failed disk
  // write is reported as such and not through the PDF writer's error.
  std::optional<std::string> write_error;
  const pdf::SaveSink sink = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
    auto done = file.write(bytes);
    if (!done) write_error = done.error();
    return done;
  };
  // Without a writer the bytes go to the file as they are produced. With one there is no sink, and
  // the finished document is moved out of the result into the job below.
  if (!writer) input.sink = &sink;
  auto pdf = write_sheet_pdf(input);
  if (write_error) return std::unexpected(ExportError::write_failed(std::move(*write_error)));
  if (!pdf) return std::unexpected(ExportError::write_failed(pdf.error().message()));

  written.push_back(pdf_path);
  if (writer) {
    ConverterJob job{pdf_path, std::move(*pdf), std::nullopt};
    // Only a cut layer that belongs in the PDF and was left out of it is attached. It carries the
    // sheet height along with the paths.
    if (defer_cut_layer && cut_in_pdf) job.cutLayer = CutLayer{*options.cutSpot, cut_paths, sheet.heightUm};
    if (auto done = writer(std::move(job)); !done) return done;
  } else if (auto done = file.finish(); !done) {
    return std::unexpected(ExportError::write_failed(std::move(done.error())));
  }

  // The SVG comes with every cut spot; DXF and PLT are extras that have no effect without one.
  if (options.cutSpot) {
    const std::string svg = join(folder, base + "_cut.svg");
    if (auto done = write_text_file(svg, write_cut_svg(sheet.widthUm, sheet.heightUm, cut_paths, *options.cutSpot));
        !done) {
      return done;
    }
    written.push_back(svg);
    if (options.cutDxf) {
      const std::string dxf = join(folder, base + "_cut.dxf");
      if (auto done = write_text_file(dxf, write_cut_dxf(sheet.heightUm, cut_paths)); !done) return done;
      written.push_back(dxf);
    }
    if (options.cutPlt) {
      const std::string plt = join(folder, base + "_cut.plt");
      if (auto done = write_text_file(plt, write_cut_plt(sheet.heightUm, cut_paths)); !done) return done;
      written.push_back(plt);
    }
  }

  // Decided by the sheet's own index, not its position in the list, so the job gets its preview
  // from sheet 0 alone.
  if (sheet.index == 0 && options.preview) {
    const std::string png = join(folder, fmt::format("{}_{}_preview.png", job_name, preset_name));
    if (auto done = write_preview(options, sheet, placements, rasters, png, ahead.preview); !done) return done;
    written.push_back(png);
  }
  return {};
}

namespace {

std::vector<std::vector<const job::Placement*>> placements_by_sheet(const ExportOptions& options) {
  std::vector<std::vector<const job::Placement*>> out;
  for (const job::Sheet& sheet : options.sheets) out.push_back(placements_of(options, sheet));
  return out;
}

}  // namespace

// State shared between the export thread and the background tasks. Each task writes only its own
// sheet's slot or the preview, and the export thread reads a slot after waiting on the matching
// group, which is why no lock is needed here.
struct ExportAhead::Work {
  Work(const ExportOptions& o, const ItemSources& s) : options(o), sources(s) {}
  const ExportOptions& options;
  const ItemSources& sources;
  // Held for the whole export because the content inputs refer to these lists instead of copying
  // them.
  std::vector<std::vector<const job::Placement*>> placements;  // of each sheet
  // Each sheet's cut paths and content, made in a group of its own.
  std::vector<std::unique_ptr<tbb::task_group>> content_groups;
  std::vector<Sheet> made;
  // The contours and the images of the sheet to be written next run before everything else that
  // is made ahead.
  tbb::task_arena urgent{tbb::task_arena::automatic, 1, tbb::task_arena::priority::high};
  // Declared after the arena it points to, so it would also be destroyed before it.
  std::unique_ptr<SheetImageQueue> queue;
  tbb::task_group side;
  std::optional<PreviewPng> preview;
  bool preview_taken = false;

  // Sheet t's cut paths and content; the next sheet's start once these are made (one sheet's
  // content operations alive at a time), before this task ends, so that a sheet's group is
  // waited on only once its task is running or done.
  void start_content(std::size_t t, const contour::ContourMap& contours, bool defer_cut_layer) {
    content_groups[t]->run([this, &contours, defer_cut_layer, t] {
      const job::Sheet& sheet = options.sheets[t];
      Sheet& sheet_made = made[t];
      // Always set, with an empty list when there is no cut spot, so the dereference below is
      // valid. The paths are stored in the slot first because the input reads them in place.
      sheet_made.cutPaths = options.cutSpot ? sheet_cut_paths(options, sheet, contours) : std::vector<CutPath>();
      const SheetPdfInput input =
          sheet_pdf_input(options, sheet, placements[t], sources, *sheet_made.cutPaths, defer_cut_layer);
      // A content that cannot be made ahead is made with the document.
      if (auto content = prepare_sheet_content(input)) sheet_made.content = std::move(*content);
      if (t + 1 < made.size()) start_content(t + 1, contours, defer_cut_layer);
    });
  }
};

ExportAhead::ExportAhead(const ExportOptions& options, const ItemSources& sources, const ItemRasters* rasters)
    : work_(new Work(options, sources)) {
  auto sheets = placements_by_sheet(options);
  work_->placements = sheets;
  work_->made.resize(sheets.size());
  for (std::size_t t = 0; t < sheets.size(); ++t) work_->content_groups.push_back(std::make_unique<tbb::task_group>());
  // The preview of sheet 0 is composed beside the images, from the rasters alone.
  if (rasters != nullptr && options.preview && !options.sheets.empty() && options.sheets.front().index == 0) {
    // The list for the first sheet is copied into the task, since the vector holding it is moved
    // into the image queue further down. The condition matches export_sheet, which writes a
    // preview only for sheet index 0.
    work_->side.run([this, &options, rasters, first = sheets.front()] {
      work_->preview = encode_sheet_preview(options, options.sheets.front(), first, *rasters);
    });
  }
  work_->queue = std::make_unique<SheetImageQueue>(std::move(sheets), &sources, true, &work_->urgent);
}

// Waits for the running tasks before the state they use is torn down; a TBB task group must also
// have been waited on before it is destroyed. Groups that never started a task return at once.
ExportAhead::~ExportAhead() {
  try {
    work_->side.wait();
    for (const auto& group : work_->content_groups) group->wait();
  } catch (...) {  // the export ends with its own result
  }
  work_->queue.reset();
}

// Starts sheet 0 only; each sheet's task launches the next one. The contours must be complete by
// now, since the tasks read them without synchronisation.
void ExportAhead::start_contents(const contour::ContourMap& contours, bool defer_cut_layer) {
  if (!work_->made.empty()) work_->start_content(0, contours, defer_cut_layer);
}

// Meant to be called once per sheet in ascending order, after start_contents. The content is moved
// out, so a second call would find the slot emptied, and a later sheet's group has no task yet
// until the one before it has nearly finished.
ExportAhead::Sheet ExportAhead::take(std::size_t t) {
  Work& w = *work_;
  PreparedImages images = w.queue->take(t);
  if (t >= w.made.size()) return Sheet{std::move(images), std::nullopt, std::nullopt};
  w.content_groups[t]->wait();
  Sheet out = std::move(w.made[t]);
  out.images = std::move(images);
  return out;
}

// Hands out pointers into the given sheet and a function bound to this object, so both must
// outlive the returned value. Parts that were not made become null, which tells export_sheet to
// make them itself.
SheetMadeAhead ExportAhead::parts(Sheet& sheet) {
  return SheetMadeAhead{&sheet.images, sheet.content ? &*sheet.content : nullptr, [this] { return preview(); },
                        sheet.cutPaths ? &*sheet.cutPaths : nullptr};
}

tbb::task_arena& ExportAhead::urgent() { return work_->urgent; }

// Waits for the background preview and gives it away once. The caller may move from it, so later
// calls return null, as does a job for which none was started.
PreviewPng* ExportAhead::preview() {
  work_->side.wait();
  if (!work_->preview || work_->preview_taken) return nullptr;
  work_->preview_taken = true;
  return &*work_->preview;
}

std::expected<std::vector<std::string>, ExportError> export_job_output(const ExportOptions& options,
                                                                       const ItemRasters& rasters,
                                                                       const ItemSources& sources,
                                                                       const std::string& folder,
                                                                       const ExportProgressSink& progress,
                                                                       const ExportConverter& converter) {
  // Pieces that found no sheet stop the export before the folder is created.
  if (!options.unplaced.empty()) return std::unexpected(ExportError::unplaced(options.unplaced));
  try {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ExportError::write_failed(ec.message()));

    // Items without a source of their own fall back to their raster; existing sources win. The map
    // is completed before the background work starts, because the tasks read it by reference.
    ItemSources working = sources;
    for (const job::Placement& p : options.placements) {
      if (working.contains(p.itemId)) continue;
      const auto raster = rasters.find(p.itemId);
      if (raster != rasters.end() && raster->second) working.emplace(p.itemId, ItemSource{std::nullopt, RgbaSource{raster->second}});
    }
    // Three progress steps per sheet. With two sheets the total is 6, and the second sheet reports
    // 4, 5 and 6.
    const std::uint64_t total = 3 * static_cast<std::uint64_t>(options.sheets.size());

    // The sheets' images and the preview are made ahead from here on, while the contours are
    // traced and then while sheets are written; the cut paths and page contents once the contours
    // are known. Files are still written one sheet after another on this thread, and they are the
    // same. (The contours outlive the work that reads them.)
    contour::ContourMap contours;
    ExportAhead ahead(options, working, &rasters);
    if (options.cutContour && options.cutSpot) {
      std::vector<const job::Placement*> firsts;
      // One placement per item is enough to trace its contour. The views point at the ids inside
      // options.placements, which stay put during the export.
      std::set<std::string_view> seen;
      for (const job::Placement& p : options.placements) {
        if (seen.insert(p.itemId).second) firsts.push_back(&p);
      }
      // Blocks until the contours are traced, so the contents started below see the finished map.
      // The high-priority arena lets this run ahead of the other background work.
      ahead.urgent().execute([&] {
        contours = contour::collect_placement_contours(firsts, rasters, options.itemBleedUm, options.cutHoles,
                                                       options.itemSizeUm);
      });
    }
    // With a converter the cut layer is deferred, and the same choice must hold when the sheet is
    // written, as the contents are prepared for it here.
    ahead.start_contents(contours, static_cast<bool>(converter));

    if (converter) {
      return run_export_pipeline(options, rasters, working, contours, folder, progress, total, converter, &ahead);
    }

    std::vector<std::string> written;
    for (std::size_t t = 0; t < options.sheets.size(); ++t) {
      if (progress) progress(3 * t + 1, total);
      ExportAhead::Sheet made = ahead.take(t);
      // The empty writer makes export_sheet stream each PDF to its file. Leaving on an error also
      // runs the destructor of ahead, which waits for the tasks still running.
      if (auto done = export_sheet(options, options.sheets[t], rasters, working, contours, folder, written, false, {},
                                   ahead.parts(made));
          !done) {
        return std::unexpected(std::move(done.error()));
      }
      if (progress) {
        progress(3 * t + 2, total);
        progress(3 * t + 3, total);
      }
    }
    return written;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExportError::out_of_memory());
  }
}

// Tells whether an earlier export left files under these names. The names pass through the same
// sanitising as in export_sheet, so job a and preset b look for a_b_, which matches both
// a_b_seg01_300.pdf and a_b_preview.png.
bool export_prefix_exists(const std::string& folder, std::string_view job_name, std::string_view preset_name) {
  const std::string prefix = sanitize_file_name(job_name) + "_" + sanitize_file_name(preset_name) + "_";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be read counts as holding no such files.
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace tq::output
