/*
 * Reads the quote request from the argument "req", passing a read error on.
 */
#include "app/payloads/quote.hpp"

namespace tq::payloads {

std::expected<QuoteRequest, std::string> quote_request_arg(const json::Invocation& inv) {
  return json::read_arg<QuoteRequest>(inv, "req");
}

}  // namespace tq::payloads
