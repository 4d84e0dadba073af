#pragma once
// The quote request (`QuoteRequest`): the argument "req" of preview_quote_pdf and
// export_quote_pdf. The reader checks no sums; it reads what the front end sends.

#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include "core/biz/quote_pdf.hpp"
#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

/// One quote line: label, quantity (copies), amount in minor units; "a tuple of size 3".
using biz::QuoteLine;

struct QuoteRequest {
  std::string shopName;
  std::string jobName;
  std::vector<QuoteLine> lines;
  std::int64_t materialMinor = 0;  // material plus ink, film and glue
  std::int64_t totalMinor = 0;
  std::string currency;
  std::string path;  // the file export_quote_pdf writes; empty when absent
  bool operator==(const QuoteRequest&) const = default;
};

constexpr auto json_description(tq::json::Of<QuoteRequest>) {
  using namespace tq::json;
  using Q = QuoteRequest;
  return record<Q>("QuoteRequest",
                   required("shopName", &Q::shopName),
                   required("jobName", &Q::jobName),
                   required("lines", &Q::lines),
                   required("materialMinor", &Q::materialMinor),
                   required("totalMinor", &Q::totalMinor),
                   required("currency", &Q::currency),
                   defaulted("path", &Q::path));
}

/// The argument "req" of preview_quote_pdf and export_quote_pdf.
std::expected<QuoteRequest, std::string> quote_request_arg(const json::Invocation& inv);

}  // namespace tq::payloads
