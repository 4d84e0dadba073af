/*
 * Reads the two preview requests and turns each into export options: a shared step copies the
 * common fields, then each builder overrides what its own preview fixes. The overlay resolution is
 * worked out separately, sheet by sheet.
 */
#include "app/payloads/preview_request.hpp"

#include <algorithm>
#include <cmath>

namespace tq::payloads {

std::expected<PreviewRequest, std::string> preview_request_arg(const json::Invocation& inv) {
  return json::read_arg<PreviewRequest>(inv, "req");
}

std::expected<MarksPreviewRequest, std::string> marks_preview_request_arg(const json::Invocation& inv) {
  return json::read_arg<MarksPreviewRequest>(inv, "req");
}

namespace {

// What both previews take from their request alike.
template <class Request>
output::ExportOptions preview_options(const Request& req) {
  output::ExportOptions o;
  o.jobName = req.jobName;
  o.sheets = req.sheets;
  o.placements = req.placements;
  o.decorations = req.decorations;
  return o;
}

}  // namespace

output::ExportOptions export_options_from_preview(const PreviewRequest& req) {
  output::ExportOptions o = preview_options(req);
  o.exportDpi = req.dpi;
  // Has to come after the copy of the request's decorations, which would otherwise overwrite these
  // fixed values.
  o.decorations.marksStyle = output::RegMarkStyle::Crosshair;
  o.decorations.fotoba = false;
  o.decorations.barcode = false;
  o.preview = true;
  return o;
}

output::ExportOptions export_options_from_marks_preview(const MarksPreviewRequest& req) {
  output::ExportOptions o = preview_options(req);
  o.exportDpi = 300;
  o.decorations.densityBarsUm.reset();
  o.decorations.densityBarsOffsetUm = 0;
  o.preview = false;
  return o;
}

std::uint32_t marks_overlay_dpi(const job::Sheet& sheet) {
  std::int64_t longer = std::max(sheet.widthUm, sheet.heightUm);
  // Zero and negative sizes become 1, which keeps the divisor below positive.
  if (longer < 2) longer = 1;
  // A longer side of 1,000,000 µm gives 35.56, truncated to 35; one of 100,000 µm gives 355, which
  // the clamp lowers to 96.
  const double dpi = std::trunc(35'560'000.0 / static_cast<double>(longer));
  return static_cast<std::uint32_t>(std::clamp(dpi, 6.0, 96.0));
}

}  // namespace tq::payloads
