// tqcore sheet-pdf OUT.pdf and tqcore cut-files OUTBASE: one sheet of an export, described as JSON
// on stdin (its placements, the item sources as files, the marks and cut options), written as its
// print PDF or as its cut files.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/contour/placement_contour.hpp"
#include "core/cut/cut_files.hpp"
#include "core/cut/cut_paths.hpp"
#include "core/export/export.hpp"
#include "core/export/output_file.hpp"
#include "core/export/sheet_pdf.hpp"
#include "core/export_options/json_forms.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/marks/marks.hpp"
#include "source_files.hpp"
#include "verb.hpp"

namespace tq::tools {

namespace {

/// One sheet of an export read from stdin: the export options, their sources loaded, and the
/// sheet whose `index` is the text's `sheetIndex`.
struct LoadedSheet {
  output::ExportOptions options;
  job::Sheet sheet;
  output::ItemSources sources;
  // Used by cut_paths to trace contours; the print PDF is built from sources instead.
  output::ItemRasters rasters;
};

// Reads the description and picks its sheet. File paths are used as written, so relative ones
// start at the working directory, not beside a description file as in `export`. The sheet is found
// by its index field, not its position: with sheets indexed 0 and 2, a sheetIndex of 2 takes the
// second entry. An index that no sheet has is an error.
std::expected<LoadedSheet, std::string> load_sheet(std::istream& in) {
  auto d = read_described_export(read_all(in), [](const std::string& p) { return p; });
  if (!d) return std::unexpected(d.error());
  const std::uint32_t index = d->files.sheetIndex;
  const auto& sheets = d->options.sheets;
  const auto sheet = std::find_if(sheets.begin(), sheets.end(), [&](const job::Sheet& s) { return s.index == index; });
  if (sheet == sheets.end()) return std::unexpected(fmt::format("no sheet with index {}", index));
  // The sheet is copied, so the options keep their own entry for it in their sheet list.
  return LoadedSheet{std::move(d->options), *sheet, std::move(d->sources), std::move(d->rasters)};
}

/// The sheet's cut paths: contours traced from the PNG sources when asked, else rectangles.
std::vector<output::CutPath> cut_paths(const LoadedSheet& s, const std::vector<const job::Placement*>& placements) {
  // Stays empty when cutContour is off, so one call to sheet_cut_paths serves both contours and
  // rectangles.
  contour::ContourMap contours;
  if (s.options.cutContour) {
    contours = contour::collect_placement_contours(placements, s.rasters, s.options.itemBleedUm, s.options.cutHoles,
                                                   s.options.itemSizeUm);
  }
  return output::sheet_cut_paths(s.options, s.sheet, contours);
}

// Prints the written paths as a JSON array and returns 0, so a runner can end with it.
int write_written(VerbIo& io, const std::vector<std::string>& written) {
  io.out << tq::json::to_compact(written) << "\n";
  return 0;
}

int run_sheet_pdf(VerbIo& io) {
  if (io.args.size() != 1) {
    io.err << "usage: tqcore sheet-pdf OUT.pdf < sheet.json\n";
    return 2;
  }
  auto loaded = load_sheet(io.in);
  if (!loaded) {
    io.err << loaded.error() << "\n";
    return 1;
  }
  // These are bare pointers, not copies, so loaded must stay in place until the PDF has been
  // built.
  const auto placements = output::placements_of(loaded->options, loaded->sheet);
  // Without a cut spot the list stays empty and no contour is traced, even if cutContour is set.
  const auto paths = loaded->options.cutSpot ? cut_paths(*loaded, placements) : std::vector<output::CutPath>{};
  const output::SheetPdfInput in =
      output::sheet_pdf_input(loaded->options, loaded->sheet, placements, loaded->sources, paths, false);
  // The whole PDF is built in memory first, so a failure here leaves the output file untouched.
  const auto pdf = output::write_sheet_pdf(in);
  if (!pdf) {
    io.err << pdf.error().message() << "\n";
    return 1;
  }
  if (auto written = output::write_output_file(io.args[0], *pdf); !written) {
    io.err << "write failed: " << written.error() << "\n";
    return 1;
  }
  return write_written(io, {io.args[0]});
}

int run_cut_files(VerbIo& io) {
  if (io.args.size() != 1) {
    io.err << "usage: tqcore cut-files OUTBASE < sheet.json\n";
    return 2;
  }
  auto loaded = load_sheet(io.in);
  if (!loaded) {
    io.err << loaded.error() << "\n";
    return 1;
  }
  // Has to come before the files are built, because the SVG writer is given *cutSpot. The
  // sheet-pdf verb accepts a sheet without one.
  if (!loaded->options.cutSpot) {
    io.err << "no cutSpot: an export without a cut spot writes no cut files\n";
    return 1;
  }
  const auto paths = cut_paths(*loaded, output::placements_of(loaded->options, loaded->sheet));
  const job::Sheet& sheet = loaded->sheet;
  // The SVG is written on every run, the DXF and PLT only on request. OUTBASE is a plain text
  // prefix: `out/s1` gives `out/s1_cut.svg`. All texts are made before the first file is written.
  std::vector<std::pair<std::string, std::string>> files{
      {io.args[0] + "_cut.svg", output::write_cut_svg(sheet.widthUm, sheet.heightUm, paths, *loaded->options.cutSpot)}};
  if (loaded->options.cutDxf) files.emplace_back(io.args[0] + "_cut.dxf", output::write_cut_dxf(sheet.heightUm, paths));
  if (loaded->options.cutPlt) files.emplace_back(io.args[0] + "_cut.plt", output::write_cut_plt(sheet.heightUm, paths));
  std::vector<std::string> written;
  for (const auto& [path, text] : files) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    // The first failed write ends the run with 1. Files written before it stay on disk, but their
    // paths are not printed.
    if (auto ok = output::write_output_file(path, {data, text.size()}); !ok) {
      io.err << "write failed: " << ok.error() << "\n";
      return 1;
    }
    written.push_back(path);
  }
  return write_written(io, written);
}

}  // namespace

VerbList verbs_sheet_output() {
  return {{"sheet-pdf", "OUT.pdf   one sheet (JSON on stdin: placements, sources as files, marks, cut) -> its print PDF",
           run_sheet_pdf},
          {"cut-files", "OUTBASE   one sheet (JSON on stdin) -> OUTBASE_cut.svg (and .dxf, .plt when asked)",
           run_cut_files}};
}

}  // namespace tq::tools
