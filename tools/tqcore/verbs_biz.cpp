// tqcore cost, cost-report and quote-pdf: the cost model, the CSV cost report and the quote PDF,
// driven from JSON on stdin.
#include <map>
#include <ostream>
#include <string>

#include "app/commands/quote.hpp"
#include "app/payloads/quote.hpp"
#include "core/biz/cost.hpp"
#include "core/biz/cost_report.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

// Turns a JSON record on stdin into a cost breakdown, a CSV cost report or a quote PDF. Each
// runner checks its argument count first and returns 2 with a usage line; read_stdin then fills a
// request record, and a failed read returns 1 before any core function is called. The runners
// share no state, since each keeps its request in a local variable. verbs_biz hands them out under
// their command words.
struct CostRequest {
  job::MaterialPreset preset;
  job::NestResult nest;
  biz::CostInputs inputs;
};

struct CostReportRequest {
  biz::CostBreakdown breakdown;
  std::string currency;
  std::map<std::string, std::string> names;  // item id -> name
};

// preset and nest must be in the JSON, while inputs may be left out.
constexpr auto json_description(tq::json::Of<CostRequest>) {
  using namespace tq::json;
  using R = CostRequest;
  return record<R>("CostRequest", required("preset", &R::preset), required("nest", &R::nest),
                   defaulted("inputs", &R::inputs));
}

constexpr auto json_description(tq::json::Of<CostReportRequest>) {
  using namespace tq::json;
  using R = CostReportRequest;
  return record<R>("CostReportRequest", required("breakdown", &R::breakdown), required("currency", &R::currency),
                   defaulted("names", &R::names));
}

/// Reads the stdin record; false (with the reader's text on stderr) when it does not read.
template <class T>
bool read_stdin(VerbIo& io, T& out) {
  auto value = json::from_text<T>(read_all(io.in));
  if (!value) {
    io.err << value.error().text() << "\n";
    return false;
  }
  // Assigned only after a successful read, so on false the caller's record is unchanged.
  out = std::move(*value);
  return true;
}

int run_cost(VerbIo& io) {
  if (!io.args.empty()) {
    io.err << "usage: tqcore cost  ({preset, nest, inputs} on stdin)\n";
    return 2;
  }
  CostRequest req;
  if (!read_stdin(io, req)) return 1;
  io.out << json::to_compact(biz::compute_job_cost(req.preset, req.nest, req.inputs)) << "\n";
  return 0;
}

int run_cost_report(VerbIo& io) {
  if (!io.args.empty()) {
    io.err << "usage: tqcore cost-report  ({breakdown, currency, names} on stdin)\n";
    return 2;
  }
  CostReportRequest req;
  if (!read_stdin(io, req)) return 1;
  // No newline is added, unlike in run_cost: the CSV goes out exactly as the report writer made
  // it.
  io.out << biz::write_cost_report_csv(req.breakdown, req.currency, req.names);
  return 0;
}

int run_quote_pdf(VerbIo& io) {
  if (io.args.size() != 1) {
    io.err << "usage: tqcore quote-pdf OUT.pdf  (a QuoteRequest on stdin)\n";
    return 2;
  }
  payloads::QuoteRequest req;
  if (!read_stdin(io, req)) return 1;
  // The command line decides where the PDF goes: with OUT.pdf given as a.pdf, a path of b.pdf in
  // the JSON is overwritten here.
  req.path = io.args[0];
  if (auto written = app::export_quote_pdf(req); !written) {
    io.err << written.error() << "\n";
    return 1;
  }
  // The result is a file, so stdout gets a JSON null to keep the answer readable as JSON.
  io.out << "null\n";
  return 0;
}

}  // namespace

VerbList verbs_biz() {
  return {
      {"cost", "  price a nested job: {preset, nest, inputs} on stdin; prints the CostBreakdown", run_cost},
      {"cost-report", "  the CSV cost report of {breakdown, currency, names} on stdin", run_cost_report},
      {"quote-pdf", "OUT.pdf   write the quote PDF of a QuoteRequest on stdin", run_quote_pdf},
  };
}

}  // namespace tq::tools
