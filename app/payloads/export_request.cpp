#include "app/payloads/export_request.hpp"

#include <fmt/format.h>

namespace tq::payloads {
namespace {

// The unrotated size of every item that has a copy placed at a quarter turn, from its first such
// copy: the request carries no job items, but such a placed box is the copy's own box (turned
// back for 90 and 270 degrees). Items whose copies all stand at free angles get no entry.
std::map<std::string, job::BoxSize> item_sizes_from_placements(const std::vector<job::Placement>& placements) {
  std::map<std::string, job::BoxSize> out;
  for (const job::Placement& p : placements) {
    const unsigned r = p.rotationDeg % 180u;
    if (r == 0) out.try_emplace(p.itemId, job::BoxSize{p.wUm, p.hUm});
    if (r == 90) out.try_emplace(p.itemId, job::BoxSize{p.hUm, p.wUm});
  }
  return out;
}

// The cut switches an export request and the batch options share, by name; the contour switch on
// for "contour".
template <class Request>
void copy_cut_switches(const Request& req, output::ExportOptions& o) {
  o.cutSpot = req.cutSpot;
  o.cutContour = req.cutShape == CutShape::Contour;
  o.cutHoles = req.cutHoles;
  o.cutDxf = req.cutDxf;
  o.cutPlt = req.cutPlt;
  o.cutInPdf = req.cutInPdf;
}

}  // namespace

std::expected<ExportRequest, std::string> export_request_arg(const json::Invocation& inv) {
  return json::read_arg<ExportRequest>(inv, "req");
}

std::expected<BatchOptions, std::string> batch_options_arg(const json::Invocation& inv) {
  return json::read_arg<BatchOptions>(inv, "opts");
}

std::expected<output::RegMarkStyle, std::string> reg_mark_style_arg(const json::Invocation& inv) {
  return json::read_arg<output::RegMarkStyle>(inv, "style");
}

bool converts_colors(const std::optional<std::string>& colorConvert) {
  return colorConvert && (*colorConvert == "rgb" || *colorConvert == "cmyk");
}

std::expected<void, std::string> check_density_bars(const std::optional<std::int64_t>& densityBarsUm) {
  if (densityBarsUm && *densityBarsUm < kMinDensityBarsUm) {
    return std::unexpected(
        fmt::format("density bars must be at least {} µm wide (densityBarsUm {})", kMinDensityBarsUm, *densityBarsUm));
  }
  return {};
}

output::ExportOptions export_options_from_request(const ExportRequest& req, image::SharedBytes printer_profile) {
  output::ExportOptions o;
  o.jobName = req.jobName;
  o.presetName = req.presetName;
  o.exportDpi = req.exportDpi;
  o.sheets = req.sheets;
  o.placements = req.placements;
  o.unplaced = req.unplaced;
  copy_cut_switches(req, o);
  o.itemBleedUm = req.itemBleedUm;
  o.decorations = req.decorations;
  o.preview = req.preview;
  o.printerProfile = std::move(printer_profile);
  o.itemSizeUm = item_sizes_from_placements(req.placements);
  return o;
}

void apply_batch_options(const BatchOptions& opts, output::ExportOptions& o) {
  copy_cut_switches(opts, o);
  // The labels and the lines between groups stay the job's.
  output::SheetDecorations& d = o.decorations;
  d.marks = opts.decorations.marks;
  d.marksStyle = opts.decorations.marksStyle;
  d.fotoba = opts.decorations.fotoba;
  d.barcode = opts.decorations.barcode;
  d.qr = false;
  d.pieceQr = false;
  d.densityBarsUm.reset();
  d.densityBarsOffsetUm = 0;
  o.preview = false;
}

}  // namespace tq::payloads
