/*
 * Reads the intake arguments and the order body through json templates picked by record type. The
 * two optional readers keep three outcomes apart: an error, success without a value, and success
 * with one.
 */
#include "app/payloads/import_payloads.hpp"

namespace tq::payloads {

std::expected<std::vector<PdfPage>, std::string> pdf_pages_arg(const json::Invocation& inv) {
  return json::read_arg<std::vector<PdfPage>>(inv, "pages");
}

std::expected<std::optional<PhysicalFallback>, std::string> physical_fallback_arg(const json::Invocation& inv) {
  return json::read_optional_arg<PhysicalFallback>(inv, "fallback");
}

std::expected<std::optional<UpscaleModel>, std::string> upscale_model_arg(const json::Invocation& inv) {
  return json::read_optional_arg<UpscaleModel>(inv, "model");
}

std::expected<OrderBody, json::JsonReadError> order_body_from_json(std::string_view bytes) {
  return json::from_text<OrderBody>(bytes);
}

}  // namespace tq::payloads
