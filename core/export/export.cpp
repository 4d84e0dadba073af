#include "core/export/export.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <cmath>
#include <filesystem>
#include <new>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "core/cut/cut_files.hpp"
#include "core/cut/cut_paths.hpp"
#include "core/export/export_ahead.hpp"
#include "core/export/export_pipeline.hpp"
#include "core/export/output_file.hpp"
#include "core/export/sheet_pdf.hpp"
#include "core/export/sheet_writers.hpp"
#include "core/marks/density_bars_raster.hpp"
#include "core/marks/marks.hpp"
#include "core/marks/marks_raster.hpp"
#include "core/raster/placement_raster.hpp"
#include "core/raster/sheet_raster.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "core/text/file_name.hpp"

namespace tq::output {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCancelledText = "cancelled";

std::string join(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

std::expected<void, ExportError> write_text_file(const std::string& path, const std::string& text, files::FileSet* set) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto done = write_output_file(path, std::span(data, text.size()), set); !done) {
    return std::unexpected(ExportError::write_failed(std::move(done.error())));
  }
  return {};
}

}  // namespace

PreviewPng encode_sheet_preview(const ExportOptions& options, const job::Sheet& sheet,
                                std::span<const job::Placement* const> placements, const ItemRasters& rasters) {
  try {
    const std::uint32_t dpi = preview_dpi(sheet.widthUm, sheet.heightUm);
    const std::uint32_t w = um_to_px(sheet.widthUm, dpi);
    const std::uint32_t h = um_to_px(sheet.heightUm, dpi);
    if (!raster_bytes(w, h)) return std::unexpected(ExportError::out_of_memory());
    std::vector<SheetPiece> pieces;
    for (const job::Placement* p : placements) {
      if (auto piece = find_placement_artwork(rasters, *p, options.itemSizeUm)) pieces.push_back(std::move(*piece));
    }
    auto raster = compose_sheet_raster(sheet.widthUm, sheet.heightUm, dpi, pieces, ResizeFilter::Triangle);
    if (!raster) return std::unexpected(std::move(raster.error()));
    if (const SheetDecorations& d = options.decorations; d.densityBarsUm) {
      draw_density_bars_raster(*raster, *d.densityBarsUm, d.densityBarsOffsetUm, dpi);
    }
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

std::expected<void, ExportError> write_preview(const ExportOptions& options, const job::Sheet& sheet,
                                               std::span<const job::Placement* const> placements,
                                               const ItemRasters& rasters, const std::string& path,
                                               const std::function<PreviewPng*()>& ahead, files::FileSet* set) {
  PreviewPng* made = ahead ? ahead() : nullptr;
  auto png = made != nullptr ? std::move(*made) : encode_sheet_preview(options, sheet, placements, rasters);
  if (!png) return std::unexpected(std::move(png.error()));
  if (auto done = write_output_file(path, *png, set); !done) {
    return std::unexpected(ExportError::write_failed(std::move(done.error())));
  }
  return {};
}

}  // namespace

std::uint32_t preview_dpi(std::int64_t width_um, std::int64_t height_um) {
  const std::int64_t longer = std::max<std::int64_t>(std::max(width_um, height_um), 1);
  const double raw = std::ceil(20320000.0 / static_cast<double>(longer));
  const std::uint32_t dpi = raw <= 0.0 ? 0 : raw >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(raw);
  return std::max<std::uint32_t>(std::min<std::uint32_t>(dpi, 300), 1);
}

std::expected<void, ExportError> write_sheet_file(ConverterJob job) {
  if (auto done = write_output_file(job.path, job.pdf, job.set); !done) {
    return std::unexpected(ExportError::write_failed(std::move(done.error())));
  }
  return {};
}

CutFileTexts make_cut_file_texts(const ExportOptions& options, const job::Sheet& sheet,
                                 const std::vector<CutPath>& cut_paths) {
  CutFileTexts out;
  if (!options.cutSpot) return out;
  out.svg = write_cut_svg(sheet.widthUm, sheet.heightUm, cut_paths, *options.cutSpot);
  if (options.cutDxf) out.dxf = write_cut_dxf(sheet.heightUm, cut_paths);
  if (options.cutPlt) out.plt = write_cut_plt(sheet.heightUm, cut_paths);
  return out;
}

std::vector<const job::Placement*> placements_of(const ExportOptions& options, const job::Sheet& sheet) {
  std::vector<const job::Placement*> placements;
  for (const job::Placement& p : options.placements) {
    if (p.sheetIndex == sheet.index) placements.push_back(&p);
  }
  return placements;
}

std::expected<void, ExportError> export_sheet(const ExportOptions& options, const job::Sheet& sheet,
                                              const ItemRasters& rasters, const ItemSources& sources,
                                              const contour::ContourMap& contours, SheetSink& sink,
                                              const SheetMadeAhead& ahead, job::Cancel cancel) {
  const std::string name_part = export_name_part(options);
  const std::string base = sheet_file_base(options, sheet, name_part);

  std::vector<CutPath> own_cut_paths;
  if (options.cutSpot && ahead.cutPaths == nullptr) own_cut_paths = sheet_cut_paths(options, sheet, contours);
  const std::vector<CutPath>& cut_paths = ahead.cutPaths != nullptr ? *ahead.cutPaths : own_cut_paths;
  std::vector<const job::Placement*> own_placements;
  if (ahead.placements == nullptr) own_placements = placements_of(options, sheet);
  const std::vector<const job::Placement*>& placements = ahead.placements != nullptr ? *ahead.placements : own_placements;
  const bool cut_in_pdf = options.cutSpot && options.cutInPdf;

  SheetPdfInput input = sheet_pdf_input(options, sheet, placements, sources, cut_paths, sink.deferCutLayer);
  input.prepared = ahead.images;
  input.awaitImage = ahead.awaitImage;
  input.content = ahead.content;
  const std::string pdf_path = join(sink.folder, base + ".pdf");
  OutputFile file(pdf_path);
  std::optional<std::string> write_error;
  const pdf::SaveSink save_into_file = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
    if (cancel.requested()) {
      write_error = kCancelledText;
      return std::unexpected(write_error.value());
    }
    auto done = file.write(bytes);
    if (!done) write_error = done.error();
    return done;
  };
  if (!sink.writer) input.sink = &save_into_file;
  auto pdf = write_sheet_pdf(input);
  if (write_error) return std::unexpected(ExportError::write_failed(std::move(*write_error)));
  if (!pdf) return std::unexpected(ExportError::write_failed(pdf.error().message()));

  sink.written.push_back(pdf_path);
  if (sink.writer) {
    ConverterJob job{pdf_path, std::move(*pdf), std::nullopt, sink.set};
    if (sink.deferCutLayer && cut_in_pdf) job.cutLayer = CutLayer{*options.cutSpot, cut_paths, sheet.heightUm};
    if (auto done = sink.writer(std::move(job)); !done) return done;
  } else if (auto done = file.finish(sink.set); !done) {
    return std::unexpected(ExportError::write_failed(std::move(done.error())));
  }

  if (options.cutSpot) {
    CutFileTexts own_texts;
    if (ahead.cutFiles == nullptr) own_texts = make_cut_file_texts(options, sheet, cut_paths);
    CutFileTexts& texts = ahead.cutFiles != nullptr ? *ahead.cutFiles : own_texts;
    for (const auto& [text, suffix] : {std::pair{&texts.svg, "_cut.svg"}, std::pair{&texts.dxf, "_cut.dxf"},
                                       std::pair{&texts.plt, "_cut.plt"}}) {
      if (!*text) continue;
      const std::string path = join(sink.folder, base + suffix);
      if (auto done = write_text_file(path, **text, sink.set); !done) return done;
      text->reset();
      sink.written.push_back(path);
    }
  }

  if (sheet.index == 0 && options.preview) {
    const std::string png = join(sink.folder, preview_file_name(name_part));
    if (auto done = write_preview(options, sheet, placements, rasters, png, ahead.preview, sink.set); !done) return done;
    sink.written.push_back(png);
  }
  return {};
}

std::expected<std::vector<std::string>, ExportError> export_job_output(const ExportOptions& options,
                                                                       const ItemRasters& rasters,
                                                                       const ItemSources& sources,
                                                                       const std::string& folder,
                                                                       const ExportProgressSink& progress,
                                                                       const ExportConverter& converter,
                                                                       job::Cancel cancel,
                                                                       std::optional<files::FileMove> then_move,
                                                                       const files::SettleRules& rules,
                                                                       files::Published* published,
                                                                       bool folderSettled) {
  if (!options.unplaced.empty()) return std::unexpected(ExportError::unplaced(options.unplaced));
  try {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ExportError::write_failed(ec.message()));
    if (!folderSettled) (void)clean_output_folder(folder, rules);

    ItemSources working = sources;
    for (const job::Placement& p : options.placements) {
      if (working.contains(p.itemId)) continue;
      const auto raster = rasters.find(p.itemId);
      if (raster != rasters.end() && raster->second) working.emplace(p.itemId, ItemSource{std::nullopt, RgbaSource{raster->second}});
    }
    const std::uint64_t total = 3 * static_cast<std::uint64_t>(options.sheets.size());

    // The sheets' images and the preview are made ahead from here on, while the contours are
    // traced and then while sheets are written; the cut paths and page contents once the contours
    // are known. The files are the same as when each part is made as its sheet is written. (The
    // contours outlive the work that reads them.)
    contour::ContourMap contours;
    ExportAhead ahead(options, working, &rasters);
    if (options.cutContour && options.cutSpot) {
      std::vector<const job::Placement*> firsts;
      std::set<std::string_view> seen;
      for (const job::Placement& p : options.placements) {
        if (seen.insert(p.itemId).second) firsts.push_back(&p);
      }
      // Isolated: a thread waiting inside the tracing takes none of the images' steps meanwhile,
      // which would hold the contours, and so every sheet's content, up until that step ends.
      ahead.urgent().execute([&] {
        tbb::this_task_arena::isolate([&] {
          contours = contour::collect_placement_contours(firsts, rasters, options.itemBleedUm, options.cutHoles,
                                                         options.itemSizeUm);
        });
      });
    }
    ahead.start_contents(contours, static_cast<bool>(converter));

    // Every file of the export goes into one set, published once all of them are written; the
    // set is dropped (and its files removed) when the export fails.
    files::FileSet set(folder, options.replacesFiles ? files::Replacing::Allowed : files::Replacing::Never);
    std::unique_ptr<ConverterPipeline> pipeline;
    if (converter) {
      auto started = ConverterPipeline::start(converter);
      if (!started) return std::unexpected(std::move(started.error()));
      pipeline = std::move(*started);
    }
    const bool direct = pipeline == nullptr;
    // Directly, each sheet's file goes out as its images are made, two sheets at once: a sheet's
    // files go out while its own and the next sheet's images are still being made, and the last
    // sheets' files are written side by side. Through the converter, one sheet at a time is handed
    // to the stage, which converts it while the next one is rendered. (The writers end before the
    // stage does.)
    SheetWriters writers(options, rasters, working, contours, ahead,
                         SheetSink{folder, direct ? SheetWriter{} : pipeline->writer(), !direct, {}, &set},
                         direct ? 2 : 1, progress, cancel);
    // Ended before the writers are: when the export stops on an error before a sheet's images
    // are all made, its writer stops waiting for them (and fails) instead of being waited for.
    struct ImagesAbandoned {
      ExportAhead& ahead;
      ~ImagesAbandoned() { ahead.abandon_images(); }
    } abandoned{ahead};
    std::optional<ExportError> failed;
    std::expected<std::vector<std::string>, ExportError> written = std::unexpected(ExportError::write_failed(kCancelledText));
    try {
      if (progress && !options.sheets.empty()) progress(1, total);
      for (std::size_t t = 0; t < options.sheets.size() && !writers.failed(); ++t) {
        if (cancel.requested()) {
          failed = ExportError::write_failed(kCancelledText);
          break;
        }
        // Directly, the last sheet's file is nearly written when its last image is made, which
        // this thread helps make before it takes the next sheet.
        ExportAhead::Sheet made = direct ? ahead.take_streamed(t) : ahead.take(t);
        writers.settle_ended();
        if (writers.failed()) break;
        writers.start(t, std::move(made));
        if (direct) ahead.wait_images(t);
      }
      // The sheets under way end (a cancelled save drops its file).
      written = writers.finish();
    } catch (const std::bad_alloc&) {
      if (direct) throw;  // the export's own handler below
      failed = ExportError::out_of_memory();
    } catch (const std::exception& e) {
      // A failure while a stage runs ends the rendering side; the stage still ends first.
      if (direct) throw;
      failed = ExportError::write_failed(e.what());
    }
    // The stage finishes the job it holds and ends; its error wins over the rendering side's.
    if (pipeline) {
      if (auto done = pipeline->finish(); !done) return std::unexpected(std::move(done.error()));
    }
    if (failed) return std::unexpected(std::move(*failed));
    if (!written) return written;
    // Once the export is asked to stop, nothing more appears in the folder.
    if (cancel.requested()) return std::unexpected(ExportError::write_failed(kCancelledText));
    if (then_move) set.then_move(std::move(*then_move));
    auto done = set.commit();
    if (!done) return std::unexpected(ExportError::write_failed(std::move(done.error())));
    if (published != nullptr) *published = std::move(*done);
    return written;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExportError::out_of_memory());
  }
}

}  // namespace tq::output
