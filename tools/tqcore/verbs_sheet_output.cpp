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

/// One sheet of an export: the export options that matter for one sheet, its placements and the
/// item sources.
struct SheetRequest {
  std::string jobName;
  std::vector<job::Sheet> sheets;
  std::uint32_t sheetIndex = 0;  // the `index` of the sheet to write
  std::vector<job::Placement> placements;
  std::map<std::string, SourceFile> sources;
  std::vector<std::int64_t> groupBoundariesUm;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::int64_t> itemBleedUm;
  std::optional<std::string> cutSpot;
  bool cutContour = false;
  bool cutHoles = false;
  bool cutInPdf = false;
  bool cutDxf = false;
  bool cutPlt = false;
  std::optional<std::int64_t> densityBarsUm;
  std::int64_t densityBarsOffsetUm = 0;
  std::optional<std::string> printerProfile;  // path of an ICC profile
  bool marks = false;
  bool fotoba = false;
  bool barcode = false;
  bool qr = false;
  bool pieceQr = false;
  output::RegMarkStyle marksStyle = output::RegMarkStyle::Crosshair;
  std::map<std::string, job::BoxSize> itemSizeUm;
};

}  // namespace
}  // namespace tq::tools

namespace tq::tools {
namespace {

constexpr auto json_description(tq::json::Of<SheetRequest>) {
  using namespace tq::json;
  using R = SheetRequest;
  return record<R>("SheetRequest", defaulted("jobName", &R::jobName), required("sheets", &R::sheets),
                   defaulted("sheetIndex", &R::sheetIndex), required("placements", &R::placements),
                   defaulted("sources", &R::sources), defaulted("groupBoundariesUm", &R::groupBoundariesUm),
                   defaulted("labels", &R::labels), defaulted("itemBleedUm", &R::itemBleedUm),
                   optional_defaulted("cutSpot", &R::cutSpot), defaulted("cutContour", &R::cutContour),
                   defaulted("cutHoles", &R::cutHoles), defaulted("cutInPdf", &R::cutInPdf),
                   defaulted("cutDxf", &R::cutDxf), defaulted("cutPlt", &R::cutPlt),
                   optional_defaulted("densityBarsUm", &R::densityBarsUm),
                   defaulted("densityBarsOffsetUm", &R::densityBarsOffsetUm),
                   optional_defaulted("printerProfile", &R::printerProfile), defaulted("marks", &R::marks),
                   defaulted("fotoba", &R::fotoba), defaulted("barcode", &R::barcode), defaulted("qr", &R::qr),
                   defaulted("pieceQr", &R::pieceQr),
                   defaulted("marksStyle", &R::marksStyle, output::RegMarkStyle::Crosshair),
                   defaulted("itemSizeUm", &R::itemSizeUm));
}

/// The request read from stdin, its sources loaded, the chosen sheet and its export options.
struct LoadedSheet {
  SheetRequest request;
  output::ExportOptions options;
  job::Sheet sheet;
  output::ItemSources sources;
  output::ItemRasters rasters;
};

std::expected<LoadedSheet, std::string> load_sheet(std::istream& in) {
  auto request = tq::json::from_text<SheetRequest>(read_all(in));
  if (!request) return std::unexpected(request.error().text());
  LoadedSheet out;
  out.request = std::move(*request);
  const SheetRequest& r = out.request;
  const auto sheet = std::find_if(r.sheets.begin(), r.sheets.end(), [&](const job::Sheet& s) { return s.index == r.sheetIndex; });
  if (sheet == r.sheets.end()) return std::unexpected(fmt::format("no sheet with index {}", r.sheetIndex));
  out.sheet = *sheet;

  if (auto loaded = load_source_files(r.sources, [](const std::string& p) { return p; }, out.sources, out.rasters);
      !loaded) {
    return std::unexpected(loaded.error());
  }

  output::ExportOptions& o = out.options;
  o.jobName = r.jobName;
  o.sheets = r.sheets;
  o.placements = r.placements;
  o.groupBoundariesUm = r.groupBoundariesUm;
  o.cutSpot = r.cutSpot;
  o.cutContour = r.cutContour;
  o.cutHoles = r.cutHoles;
  o.itemBleedUm = r.itemBleedUm;
  o.labels = r.labels;
  o.densityBarsUm = r.densityBarsUm;
  o.densityBarsOffsetUm = r.densityBarsOffsetUm;
  o.cutDxf = r.cutDxf;
  o.cutPlt = r.cutPlt;
  o.cutInPdf = r.cutInPdf;
  o.marks = r.marks;
  o.fotoba = r.fotoba;
  o.barcode = r.barcode;
  o.qr = r.qr;
  o.pieceQr = r.pieceQr;
  o.marksStyle = r.marksStyle;
  o.itemSizeUm = r.itemSizeUm;
  if (r.printerProfile) {
    auto profile = read_file(*r.printerProfile);
    if (!profile) return std::unexpected(profile.error());
    o.printerProfile = std::make_shared<const std::vector<std::uint8_t>>(std::move(*profile));
  }
  return out;
}

/// The sheet's cut paths: contours traced from the PNG sources when asked, else rectangles.
std::vector<output::CutPath> cut_paths(const LoadedSheet& s, const std::vector<const job::Placement*>& placements) {
  contour::ContourMap contours;
  if (s.options.cutContour) {
    contours = contour::collect_placement_contours(placements, s.rasters, s.options.itemBleedUm, s.options.cutHoles,
                                                   s.options.itemSizeUm);
  }
  return output::sheet_cut_paths(s.options, s.sheet, contours);
}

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
  const auto placements = output::placements_of(loaded->options, loaded->sheet);
  const auto paths = loaded->options.cutSpot ? cut_paths(*loaded, placements) : std::vector<output::CutPath>{};
  output::SheetPdfInput in;
  in.densityBarsUm = loaded->options.densityBarsUm;
  in.densityBarsOffsetUm = loaded->options.densityBarsOffsetUm;
  in.marks = output::build_sheet_marks(loaded->options, loaded->sheet);
  in.placements = placements;
  in.sources = &loaded->sources;
  in.itemSizeUm = &loaded->options.itemSizeUm;
  in.sheetWidthUm = loaded->sheet.widthUm;
  in.sheetHeightUm = loaded->sheet.heightUm;
  if (loaded->options.cutInPdf) in.cutSpot = loaded->options.cutSpot;
  in.cutPaths = paths;
  in.printerProfile = loaded->options.printerProfile;
  in.cutLayerInPdf = true;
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
  if (!loaded->options.cutSpot) {
    io.err << "no cutSpot: an export without a cut spot writes no cut files\n";
    return 1;
  }
  const auto paths = cut_paths(*loaded, output::placements_of(loaded->options, loaded->sheet));
  const job::Sheet& sheet = loaded->sheet;
  std::vector<std::pair<std::string, std::string>> files{
      {io.args[0] + "_cut.svg", output::write_cut_svg(sheet.widthUm, sheet.heightUm, paths, *loaded->options.cutSpot)}};
  if (loaded->options.cutDxf) files.emplace_back(io.args[0] + "_cut.dxf", output::write_cut_dxf(sheet.heightUm, paths));
  if (loaded->options.cutPlt) files.emplace_back(io.args[0] + "_cut.plt", output::write_cut_plt(sheet.heightUm, paths));
  std::vector<std::string> written;
  for (const auto& [path, text] : files) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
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
