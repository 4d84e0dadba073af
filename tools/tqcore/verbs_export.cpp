// tqcore export DESCRIPTION OUTDIR: a whole export described by one JSON file (the export options,
// the item sources and rasters as files relative to the description), written into OUTDIR; the
// written paths go to stdout one per line, progress to stderr.
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/export/export.hpp"
#include "core/export_options/json_forms.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "source_files.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

/// The export options with every input as a file: `sources` (what the PDF embeds) and `rasters`
/// (PNG rasters of items whose source is not a PNG, for the preview and the contours).
struct ExportDescription {
  std::string jobName;
  std::string presetName;
  std::vector<job::Sheet> sheets;
  std::vector<job::Placement> placements;
  std::vector<job::UnplacedItem> unplaced;
  std::vector<std::int64_t> groupBoundariesUm;
  std::optional<std::string> cutSpot;
  bool cutContour = false;
  bool cutHoles = false;
  std::map<std::string, std::int64_t> itemBleedUm;
  std::map<std::string, std::string> labels;
  std::optional<std::string> printerProfile;  // path of an ICC profile
  std::optional<std::int64_t> densityBarsUm;
  std::int64_t densityBarsOffsetUm = 0;
  std::uint32_t exportDpi = 300;
  bool cutDxf = false;
  bool cutPlt = false;
  bool cutInPdf = false;
  bool marks = false;
  bool fotoba = false;
  bool barcode = false;
  bool qr = false;
  bool pieceQr = false;
  bool preview = false;
  output::RegMarkStyle marksStyle = output::RegMarkStyle::Crosshair;
  std::map<std::string, job::BoxSize> itemSizeUm;
  std::map<std::string, SourceFile> sources;
  std::map<std::string, std::string> rasters;
};

constexpr auto json_description(tq::json::Of<ExportDescription>) {
  using namespace tq::json;
  using R = ExportDescription;
  return record<R>(
      "ExportDescription", required("jobName", &R::jobName), required("presetName", &R::presetName),
      required("sheets", &R::sheets), required("placements", &R::placements), defaulted("unplaced", &R::unplaced),
      defaulted("groupBoundariesUm", &R::groupBoundariesUm), optional_defaulted("cutSpot", &R::cutSpot),
      defaulted("cutContour", &R::cutContour), defaulted("cutHoles", &R::cutHoles),
      defaulted("itemBleedUm", &R::itemBleedUm), defaulted("labels", &R::labels),
      optional_defaulted("printerProfile", &R::printerProfile), optional_defaulted("densityBarsUm", &R::densityBarsUm),
      defaulted("densityBarsOffsetUm", &R::densityBarsOffsetUm), defaulted("exportDpi", &R::exportDpi, std::uint32_t{300}),
      defaulted("cutDxf", &R::cutDxf), defaulted("cutPlt", &R::cutPlt), defaulted("cutInPdf", &R::cutInPdf),
      defaulted("marks", &R::marks), defaulted("fotoba", &R::fotoba), defaulted("barcode", &R::barcode),
      defaulted("qr", &R::qr), defaulted("pieceQr", &R::pieceQr), defaulted("preview", &R::preview),
      defaulted("marksStyle", &R::marksStyle, output::RegMarkStyle::Crosshair),
      defaulted("itemSizeUm", &R::itemSizeUm), defaulted("sources", &R::sources), defaulted("rasters", &R::rasters));
}

int run_export(VerbIo& io) {
  if (io.args.size() != 2) {
    io.err << "usage: tqcore export DESCRIPTION OUTDIR\n";
    return 2;
  }
  const auto text = read_file(io.args[0]);
  if (!text) {
    io.err << text.error() << "\n";
    return 1;
  }
  auto d = tq::json::from_text<ExportDescription>(std::string(text->begin(), text->end()));
  if (!d) {
    io.err << d.error().text() << "\n";
    return 1;
  }
  const std::filesystem::path base = std::filesystem::path(io.args[0]).parent_path();
  const auto resolve = [&](const std::string& p) { return (base / p).string(); };

  output::ItemSources sources;
  output::ItemRasters rasters;
  if (auto loaded = load_source_files(d->sources, resolve, sources, rasters); !loaded) {
    io.err << loaded.error() << "\n";
    return 1;
  }
  for (const auto& [item, path] : d->rasters) {
    auto raster = read_png_shared(resolve(path));
    if (!raster) {
      io.err << raster.error() << "\n";
      return 1;
    }
    rasters[item] = *raster;
  }

  output::ExportOptions o;
  o.jobName = d->jobName;
  o.presetName = d->presetName;
  o.sheets = d->sheets;
  o.placements = d->placements;
  o.unplaced = d->unplaced;
  o.groupBoundariesUm = d->groupBoundariesUm;
  o.cutSpot = d->cutSpot;
  o.cutContour = d->cutContour;
  o.cutHoles = d->cutHoles;
  o.itemBleedUm = d->itemBleedUm;
  o.labels = d->labels;
  o.densityBarsUm = d->densityBarsUm;
  o.densityBarsOffsetUm = d->densityBarsOffsetUm;
  o.exportDpi = d->exportDpi;
  o.cutDxf = d->cutDxf;
  o.cutPlt = d->cutPlt;
  o.cutInPdf = d->cutInPdf;
  o.marks = d->marks;
  o.fotoba = d->fotoba;
  o.barcode = d->barcode;
  o.qr = d->qr;
  o.pieceQr = d->pieceQr;
  o.preview = d->preview;
  o.marksStyle = d->marksStyle;
  o.itemSizeUm = d->itemSizeUm;
  if (d->printerProfile) {
    auto profile = read_file(resolve(*d->printerProfile));
    if (!profile) {
      io.err << profile.error() << "\n";
      return 1;
    }
    o.printerProfile = std::make_shared<const std::vector<std::uint8_t>>(std::move(*profile));
  }

  const auto written = output::export_job_output(
      o, rasters, sources, io.args[1],
      [&](std::uint64_t done, std::uint64_t total) { io.err << fmt::format("{}/{}\n", done, total) << std::flush; }, {});
  if (!written) {
    io.err << output::export_error_message(written.error()) << "\n";
    return 1;
  }
  for (const auto& path : *written) io.out << path << "\n";
  return 0;
}

}  // namespace

VerbList verbs_export() {
  return {{"export", "DESCRIPTION OUTDIR   export a nested job (JSON file) into OUTDIR; prints the written files",
           run_export}};
}

}  // namespace tq::tools
