#pragma once
// The payloads of artwork intake, the order API and the upscaler: the rendered PDF pages of
// hotfolder_process_pdf (`PdfPage`), the size fallback of import_files (`PhysicalFallback`), the
// upscaler model (`UpscaleModel`), the order-API body and the "api-order" lines (`OrderBody`,
// `OrderLine`), and the import results (`ImportOutcome`, `OrderImportRow`).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/job/json_forms.hpp"
#include "core/job/records.hpp"
#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

/// One PDF page rendered by the front end.
struct PdfPage {
  std::string pngB64;  // a PNG file in standard base64, not decoded here
  double widthMm = 0.0;
  double heightMm = 0.0;
  bool operator==(const PdfPage&) const = default;
};

/// The `Dpi` kind of a `PhysicalFallback`: the resolution to assume.
struct FallbackDpi {
  double dpi = 0.0;
  bool operator==(const FallbackDpi&) const = default;
};
/// The `WidthMm` kind: the image's physical width; the resolution becomes pixel width × 25.4 /
/// widthMm.
struct FallbackWidthMm {
  double widthMm = 0.0;
  bool operator==(const FallbackWidthMm&) const = default;
};

/// The size the operator gives for images without a usable resolution; told apart by its key.
struct PhysicalFallback {
  using Dpi = FallbackDpi;
  using WidthMm = FallbackWidthMm;
  std::variant<Dpi, WidthMm> value;
  bool operator==(const PhysicalFallback&) const = default;
};

enum class UpscaleModel { Photo, Art };

/// One line of an order: a file and its copies.
struct OrderLine {
  std::string path;
  std::uint32_t quantity = 1;
  std::optional<std::string> customer;
  bool operator==(const OrderLine&) const = default;
};

/// The body of POST "/order".
struct OrderBody {
  std::vector<OrderLine> lines;
  bool operator==(const OrderBody&) const = default;
};

/// "ok": imported, or an artwork with the same content hash reused; `path` none when the import
/// did not start from a file; `unprintedText`: the source holds text, which prints nothing (SVG
/// artwork is drawn without fonts), for the page to tell the operator.
struct ImportOk {
  job::Artwork artwork;
  std::optional<std::string> path;
  bool unprintedText = false;
  bool operator==(const ImportOk&) const = default;
};
/// "needsDpi": the image has no usable resolution.
struct ImportNeedsDpi {
  std::string path;
  std::uint32_t wPx = 0;
  std::uint32_t hPx = 0;
  bool operator==(const ImportNeedsDpi&) const = default;
};
/// "error": the import failed with `message`.
struct ImportFailed {
  std::string path;
  std::string message;
  bool operator==(const ImportFailed&) const = default;
};

/// The result of importing one file, tagged by "kind".
struct ImportOutcome {
  using Ok = ImportOk;
  using NeedsDpi = ImportNeedsDpi;
  using Error = ImportFailed;
  std::variant<Ok, NeedsDpi, Error> value;
  bool operator==(const ImportOutcome&) const = default;
};

/// One row of an order-CSV import with the outcome of its file.
struct OrderImportRow {
  std::string path;
  std::uint32_t quantity = 0;
  std::optional<std::string> customer;
  ImportOutcome outcome;
  bool operator==(const OrderImportRow&) const = default;
};

constexpr auto json_description(tq::json::Of<PdfPage>) {
  using namespace tq::json;
  return record<PdfPage>("PdfPage", required("pngB64", &PdfPage::pngB64), required("widthMm", &PdfPage::widthMm),
                         required("heightMm", &PdfPage::heightMm));
}

constexpr auto json_description(tq::json::Of<PhysicalFallback::Dpi>) {
  using namespace tq::json;
  return record<PhysicalFallback::Dpi>("Dpi", required("dpi", &PhysicalFallback::Dpi::dpi));
}
constexpr auto json_description(tq::json::Of<PhysicalFallback::WidthMm>) {
  using namespace tq::json;
  return record<PhysicalFallback::WidthMm>("WidthMm", required("widthMm", &PhysicalFallback::WidthMm::widthMm));
}
constexpr auto json_description(tq::json::Of<PhysicalFallback>) {
  return tq::json::untagged<PhysicalFallback>("PhysicalFallback", &PhysicalFallback::value);
}

constexpr auto json_description(tq::json::Of<UpscaleModel>) {
  return tq::json::enumeration<UpscaleModel>({{UpscaleModel::Photo, "photo"}, {UpscaleModel::Art, "art"}});
}

constexpr auto json_description(tq::json::Of<OrderLine>) {
  using namespace tq::json;
  return record<OrderLine>("OrderLine", required("path", &OrderLine::path),
                           defaulted("quantity", &OrderLine::quantity, std::uint32_t{1}),
                           optional_defaulted("customer", &OrderLine::customer));
}
constexpr auto json_description(tq::json::Of<OrderBody>) {
  using namespace tq::json;
  return record<OrderBody>("OrderBody", required("lines", &OrderBody::lines));
}

constexpr auto json_description(tq::json::Of<ImportOutcome::Ok>) {
  using namespace tq::json;
  using K = ImportOutcome::Ok;
  return record<K>("Ok", required("artwork", &K::artwork), optional("path", &K::path),
                   defaulted("unprintedText", &K::unprintedText));
}
constexpr auto json_description(tq::json::Of<ImportOutcome::NeedsDpi>) {
  using namespace tq::json;
  using K = ImportOutcome::NeedsDpi;
  return record<K>("NeedsDpi", required("path", &K::path), required("wPx", &K::wPx), required("hPx", &K::hPx));
}
constexpr auto json_description(tq::json::Of<ImportOutcome::Error>) {
  using namespace tq::json;
  using K = ImportOutcome::Error;
  return record<K>("Error", required("path", &K::path), required("message", &K::message));
}
constexpr auto json_description(tq::json::Of<ImportOutcome>) {
  return tq::json::tagged<ImportOutcome>("ImportOutcome", "kind", &ImportOutcome::value, {"ok", "needsDpi", "error"});
}

constexpr auto json_description(tq::json::Of<OrderImportRow>) {
  using namespace tq::json;
  using R = OrderImportRow;
  return record<R>("OrderImportRow", required("path", &R::path), required("quantity", &R::quantity),
                   optional("customer", &R::customer), required("outcome", &R::outcome));
}

/// The argument "pages" of hotfolder_process_pdf.
std::expected<std::vector<PdfPage>, std::string> pdf_pages_arg(const json::Invocation& inv);
/// The argument "fallback" of import_files: none when absent or null.
std::expected<std::optional<PhysicalFallback>, std::string> physical_fallback_arg(const json::Invocation& inv);
/// The argument "model" of ai_upscale and ai_upscale_preview: none (the classifier chooses) when
/// absent or null.
std::expected<std::optional<UpscaleModel>, std::string> upscale_model_arg(const json::Invocation& inv);
/// The order-API body, read from the request's bytes as JSON text.
std::expected<OrderBody, json::JsonReadError> order_body_from_json(std::string_view bytes);

// The reply writers (compact): ai_classify, import_rendered, import_files, import_order_csv.
inline std::string upscale_model_to_json(UpscaleModel v) { return json::to_compact(v); }
inline std::string import_outcome_to_json_bytes(const ImportOutcome& v) { return json::to_compact(v); }
inline std::string import_outcomes_to_json_bytes(const std::vector<ImportOutcome>& v) { return json::to_compact(v); }
inline std::string order_import_rows_to_json_bytes(const std::vector<OrderImportRow>& v) {
  return json::to_compact(v);
}

}  // namespace tq::payloads
