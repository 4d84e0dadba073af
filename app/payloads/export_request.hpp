#pragma once
// tq_payloads: the JSON forms of the command arguments, replies, event payloads and stored
// records of the back end, each one description on the engine (core/json), and the mappings of
// the request records into the core's records. It knows nothing of the stores, the dispatcher,
// the shell or the command bodies; it reads and writes values and nothing else.
//
// This file: the argument "req" of export_job (`ExportRequest`), the argument "opts" of
// batch_export (`BatchOptions`), the argument "style" of marks_clearance (a bare `RegMarkStyle`)
// and what the export commands make of them in `ExportOptions`.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/export/export_records.hpp"
#include "core/export_options/json_forms.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/json_forms.hpp"
#include "core/job/records.hpp"
#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

/// Cut along each piece's rectangle or along its traced outline.
enum class CutShape { Bbox, Contour };

constexpr auto json_description(tq::json::Of<CutShape>) {
  return tq::json::enumeration<CutShape>({{CutShape::Bbox, "bbox"}, {CutShape::Contour, "contour"}});
}

/// Everything export_job needs besides the loaded artworks.
struct ExportRequest {
  std::string jobName;
  std::string presetName;
  std::uint32_t exportDpi = 0;
  std::vector<job::Sheet> sheets;
  std::vector<job::Placement> placements;
  std::vector<job::UnplacedItem> unplaced;
  std::map<std::string, std::string> itemArtwork;  // item id -> artwork id
  std::string outDir;
  std::optional<std::string> cutSpot;  // none: no cut output at all
  CutShape cutShape = CutShape::Bbox;
  bool cutHoles = false;
  std::map<std::string, std::int64_t> itemBleedUm;
  output::SheetDecorations decorations;  // every one of its fields
  bool preview = true;
  std::optional<std::string> colorConvert;  // converts only for "rgb" and "cmyk"
  bool cutDxf = false;
  bool cutPlt = false;
  bool cutInPdf = false;
  bool operator==(const ExportRequest&) const = default;
};

constexpr auto json_description(tq::json::Of<ExportRequest>) {
  using namespace tq::json;
  using R = ExportRequest;
  using D = output::SheetDecorations;
  return record<R>("ExportRequest",
                   required("jobName", &R::jobName),
                   required("presetName", &R::presetName),
                   required("exportDpi", &R::exportDpi),
                   required("sheets", &R::sheets),
                   required("placements", &R::placements),
                   required("unplaced", &R::unplaced),
                   required("itemArtwork", &R::itemArtwork),
                   required("outDir", &R::outDir),
                   optional_defaulted("cutSpot", &R::cutSpot),
                   defaulted("cutShape", &R::cutShape, CutShape::Bbox),
                   defaulted("cutHoles", &R::cutHoles),
                   defaulted("itemBleedUm", &R::itemBleedUm),
                   within(&R::decorations, defaulted("marks", &D::marks)),
                   within(&R::decorations, defaulted("fotoba", &D::fotoba)),
                   within(&R::decorations, defaulted("barcode", &D::barcode)),
                   within(&R::decorations, defaulted("qr", &D::qr)),
                   within(&R::decorations, defaulted("pieceQr", &D::pieceQr)),
                   within(&R::decorations, defaulted("labels", &D::labels)),
                   within(&R::decorations, defaulted("groupBoundariesUm", &D::groupBoundariesUm)),
                   within(&R::decorations, optional_defaulted("densityBarsUm", &D::densityBarsUm)),
                   within(&R::decorations, defaulted("densityBarsOffsetUm", &D::densityBarsOffsetUm)),
                   defaulted("preview", &R::preview, true),
                   optional_defaulted("colorConvert", &R::colorConvert),
                   defaulted("cutDxf", &R::cutDxf),
                   defaulted("cutPlt", &R::cutPlt),
                   defaulted("cutInPdf", &R::cutInPdf),
                   within(&R::decorations, defaulted("marksStyle", &D::marksStyle, output::RegMarkStyle::Crosshair)));
}

/// The output switches of batch_export, the same for every job of the batch.
struct BatchOptions {
  std::optional<std::string> colorConvert;
  std::optional<std::string> cutSpot;
  CutShape cutShape = CutShape::Bbox;
  bool cutHoles = false;
  output::SheetDecorations decorations;  // marks, style, Fotoba and barcode; the rest is each job's
  bool cutDxf = false;
  bool cutPlt = false;
  bool cutInPdf = false;
  bool operator==(const BatchOptions&) const = default;
};

constexpr auto json_description(tq::json::Of<BatchOptions>) {
  using namespace tq::json;
  using B = BatchOptions;
  using D = output::SheetDecorations;
  return record<B>("BatchOptions",
                   optional_defaulted("colorConvert", &B::colorConvert),
                   optional_defaulted("cutSpot", &B::cutSpot),
                   defaulted("cutShape", &B::cutShape, CutShape::Bbox),
                   defaulted("cutHoles", &B::cutHoles),
                   within(&B::decorations, defaulted("marks", &D::marks)),
                   within(&B::decorations, defaulted("fotoba", &D::fotoba)),
                   within(&B::decorations, defaulted("barcode", &D::barcode)),
                   defaulted("cutDxf", &B::cutDxf),
                   defaulted("cutPlt", &B::cutPlt),
                   defaulted("cutInPdf", &B::cutInPdf),
                   within(&B::decorations, defaulted("marksStyle", &D::marksStyle, output::RegMarkStyle::Crosshair)));
}

/// The argument "req" of export_job.
std::expected<ExportRequest, std::string> export_request_arg(const json::Invocation& inv);
/// The argument "opts" of batch_export: required, an object or an array.
std::expected<BatchOptions, std::string> batch_options_arg(const json::Invocation& inv);
/// The argument "style" of marks_clearance.
std::expected<output::RegMarkStyle, std::string> reg_mark_style_arg(const json::Invocation& inv);

/// True for the colour conversions an export performs: exactly "rgb" or "cmyk".
bool converts_colors(const std::optional<std::string>& colorConvert);

/// The narrowest density bars drawn, in µm (the sidebar's own lower bound).
inline constexpr std::int64_t kMinDensityBarsUm = 1000;

/// Refuses density bars narrower than kMinDensityBarsUm (absent bars are fine): "density bars
/// must be at least 1000 µm wide (densityBarsUm {})". Narrower bars would be drawn as patches of
/// a micrometre or so, millions of them on a long roll.
std::expected<void, std::string> check_density_bars(const std::optional<std::int64_t>& densityBarsUm);

/// The export options of export_job: every field of the request of the same name, the contour
/// switch on for "contour", and the printer profile of the settings. "outDir", "itemArtwork" and
/// "colorConvert" stay with the command. The request holds no job items, so `itemSizeUm` is known
/// only for the items that have a copy placed at a quarter turn (from the first such placement);
/// an item whose copies all stand at free angles has no entry.
output::ExportOptions export_options_from_request(const ExportRequest& req, image::SharedBytes printer_profile);

/// Sets on the export options of one batch job (built from its job file) what the batch decides:
/// cut spot, contour switch, holes, cut files, cut layer in the PDF, marks, Fotoba, barcode and
/// mark style from the options; sheet QR, piece QR, preview and density bars off.
void apply_batch_options(const BatchOptions& opts, output::ExportOptions& options);

}  // namespace tq::payloads
