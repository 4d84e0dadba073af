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
  output::SheetDecorations decorations;  // all but the style (always "crosshair"), Fotoba and barcode
  std::vector<job::Sheet> sheets;
  std::vector<job::Placement> placements;
  std::map<std::string, std::string> itemArtwork;  // item id -> artwork id
  std::uint32_t sheetIndex = 0;                    // the `index` of the sheet to render
  std::uint32_t dpi = 0;                           // rendered at min(dpi, 96)
  bool operator==(const PreviewRequest&) const = default;
};

constexpr auto json_description(tq::json::Of<PreviewRequest>) {
  using namespace tq::json;
  using R = PreviewRequest;
  using D = output::SheetDecorations;
  return record<R>("PreviewRequest",
                   required("jobName", &R::jobName),
                   within(&R::decorations, required("marks", &D::marks)),
                   required("sheets", &R::sheets),
                   required("placements", &R::placements),
                   required("itemArtwork", &R::itemArtwork),
                   required("sheetIndex", &R::sheetIndex),
                   required("dpi", &R::dpi),
                   within(&R::decorations, defaulted("labels", &D::labels)),
                   within(&R::decorations, defaulted("groupBoundariesUm", &D::groupBoundariesUm)),
                   within(&R::decorations, defaulted("qr", &D::qr)),
                   within(&R::decorations, defaulted("pieceQr", &D::pieceQr)),
                   within(&R::decorations, optional_defaulted("densityBarsUm", &D::densityBarsUm)),
                   within(&R::decorations, defaulted("densityBarsOffsetUm", &D::densityBarsOffsetUm)));
}

/// The printer marks of every sheet, drawn as transparent overlays.
struct MarksPreviewRequest {
  std::string jobName;
  std::vector<job::Sheet> sheets;
  std::vector<job::Placement> placements;
  output::SheetDecorations decorations;  // all but the density bars
  bool operator==(const MarksPreviewRequest&) const = default;
};

constexpr auto json_description(tq::json::Of<MarksPreviewRequest>) {
  using namespace tq::json;
  using R = MarksPreviewRequest;
  using D = output::SheetDecorations;
  return record<R>("MarksPreviewRequest",
                   required("jobName", &R::jobName),
                   required("sheets", &R::sheets),
                   required("placements", &R::placements),
                   within(&R::decorations, defaulted("marks", &D::marks)),
                   within(&R::decorations, defaulted("marksStyle", &D::marksStyle, output::RegMarkStyle::Crosshair)),
                   within(&R::decorations, defaulted("fotoba", &D::fotoba)),
                   within(&R::decorations, defaulted("barcode", &D::barcode)),
                   within(&R::decorations, defaulted("qr", &D::qr)),
                   within(&R::decorations, defaulted("pieceQr", &D::pieceQr)),
                   within(&R::decorations, defaulted("labels", &D::labels)),
                   within(&R::decorations, defaulted("groupBoundariesUm", &D::groupBoundariesUm)));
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
