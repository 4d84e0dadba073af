#pragma once
// The argument "req" of render_preview (`PreviewRequest`) and of marks_preview
// (`MarksPreviewRequest`), what the two commands make of them in `ExportOptions`, and the
// resolution of a sheet's marks overlay.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/payloads/export_request.hpp"
#include "core/export/export_records.hpp"
#include "core/job/json_forms.hpp"
#include "core/job/records.hpp"
#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

/// One sheet rendered the way the export composes it, at most 96 dots per inch.
struct PreviewRequest {
  std::string jobName;
  bool marks = false;  // always in the "crosshair" style
  std::vector<job::Sheet> sheets;
  std::vector<job::Placement> placements;
  std::map<std::string, std::string> itemArtwork;  // item id -> artwork id
  std::uint32_t sheetIndex = 0;                    // the `index` of the sheet to render
  std::uint32_t dpi = 0;                           // rendered at min(dpi, 96)
  std::map<std::string, std::string> labels;
  std::vector<std::int64_t> groupBoundariesUm;
  bool qr = false;
  bool pieceQr = false;
  std::optional<std::int64_t> densityBarsUm;
  std::int64_t densityBarsOffsetUm = 0;
  bool operator==(const PreviewRequest&) const = default;
};

constexpr auto json_description(tq::json::Of<PreviewRequest>) {
  using namespace tq::json;
  using R = PreviewRequest;
  return record<R>("PreviewRequest",
                   required("jobName", &R::jobName),
                   required("marks", &R::marks),
                   required("sheets", &R::sheets),
                   required("placements", &R::placements),
                   required("itemArtwork", &R::itemArtwork),
                   required("sheetIndex", &R::sheetIndex),
                   required("dpi", &R::dpi),
                   defaulted("labels", &R::labels),
                   defaulted("groupBoundariesUm", &R::groupBoundariesUm),
                   defaulted("qr", &R::qr),
                   defaulted("pieceQr", &R::pieceQr),
                   optional_defaulted("densityBarsUm", &R::densityBarsUm),
                   defaulted("densityBarsOffsetUm", &R::densityBarsOffsetUm));
}

/// The printer marks of every sheet, drawn as transparent overlays.
struct MarksPreviewRequest {
  std::string jobName;
  std::vector<job::Sheet> sheets;
  std::vector<job::Placement> placements;
  bool marks = false;
  output::RegMarkStyle marksStyle = output::RegMarkStyle::Crosshair;
  bool fotoba = false;
  bool barcode = false;
  bool qr = false;
  bool pieceQr = false;
  std::map<std::string, std::string> labels;
  std::vector<std::int64_t> groupBoundariesUm;
  bool operator==(const MarksPreviewRequest&) const = default;
};

constexpr auto json_description(tq::json::Of<MarksPreviewRequest>) {
  using namespace tq::json;
  using R = MarksPreviewRequest;
  return record<R>("MarksPreviewRequest",
                   required("jobName", &R::jobName),
                   required("sheets", &R::sheets),
                   required("placements", &R::placements),
                   defaulted("marks", &R::marks),
                   defaulted("marksStyle", &R::marksStyle, output::RegMarkStyle::Crosshair),
                   defaulted("fotoba", &R::fotoba),
                   defaulted("barcode", &R::barcode),
                   defaulted("qr", &R::qr),
                   defaulted("pieceQr", &R::pieceQr),
                   defaulted("labels", &R::labels),
                   defaulted("groupBoundariesUm", &R::groupBoundariesUm));
}

/// The argument "req" of render_preview.
std::expected<PreviewRequest, std::string> preview_request_arg(const json::Invocation& inv);
/// The argument "req" of marks_preview.
std::expected<MarksPreviewRequest, std::string> marks_preview_request_arg(const json::Invocation& inv);

/// The export options of render_preview: no preset name, no unplaced pieces, no cut output, no
/// bleeds, no printer profile, "crosshair" marks, Fotoba and barcode off, preview on, and the
/// request's "dpi" as the export resolution.
output::ExportOptions export_options_from_preview(const PreviewRequest& req);

/// The export options of marks_preview: as above but with the request's mark style, Fotoba and
/// barcode, export resolution 300, no density bars and the preview off.
output::ExportOptions export_options_from_marks_preview(const MarksPreviewRequest& req);

/// The resolution of a sheet's marks overlay (a longer side of about 1400 pixels):
/// 35,560,000 / max(larger side in µm, 1), truncated and brought into 6..96.
std::uint32_t marks_overlay_dpi(const job::Sheet& sheet);

}  // namespace tq::payloads
