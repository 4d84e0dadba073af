// tqcore import PATH [--dpi N]: the import outcome of one artwork file.
// tqcore order-csv PATH: the rows of an order list.
#include <charconv>
#include <ostream>

#include "app/payloads/import_payloads.hpp"
#include "core/import/order_csv.hpp"
#include "core/import/raster_file.hpp"
#include "core/json/json.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

// Reads one artwork file or one order list named on the command line and prints the result as
// JSON. For artwork, a failed import is still an answer: it becomes one of the outcome's
// alternatives and the exit code stays 0, so a caller has to look at the JSON. An order list that
// cannot be read goes to stderr with exit code 1 instead.
int run_import(VerbIo& io) {
  std::optional<std::string> path;
  std::optional<double> dpi;
  for (std::size_t i = 0; i < io.args.size(); ++i) {
    const std::string& a = io.args[i];
    // Counts as the option only when a word follows it; in `import a.png --dpi` the last word is
    // taken as a second path and ends in the usage line.
    if (a == "--dpi" && i + 1 < io.args.size()) {
      const std::string& v = io.args[++i];
      double d = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      // from_chars stops at the first character it cannot use, so the end check is what rejects
      // `300x`.
      if (ec != std::errc() || end != v.data() + v.size()) {
        io.err << "--dpi needs a number\n";
        return 2;
      }
      dpi = d;
    } else if (!path) {
      path = a;
    } else {
      // A second path clears the first, so the check after the loop prints the usage.
      path.reset();
      break;
    }
  }
  if (!path) {
    io.err << "usage: tqcore import PATH [--dpi N]\n";
    return 2;
  }
  const auto result = import::import_artwork_file(*path, dpi);
  payloads::ImportOutcome outcome;
  if (result) {
    outcome.value = payloads::ImportOk{result->artwork, *path, result->unprintedText};
  } else if (result.error().kind == import::ImportError::Kind::NoDpi) {
    // Kept apart from other failures: it hands back the error's width and height instead of a
    // message.
    outcome.value = payloads::ImportNeedsDpi{*path, result.error().width, result.error().height};
  } else {
    outcome.value = payloads::ImportFailed{*path, import::import_error_message(result.error())};
  }
  io.out << payloads::import_outcome_to_json_bytes(outcome) << "\n";
  return 0;
}

int run_order_csv(VerbIo& io) {
  if (io.args.size() != 1) {
    io.err << "usage: tqcore order-csv PATH\n";
    return 2;
  }
  const auto text = import::read_order_csv_file(io.args[0]);
  if (!text) {
    io.err << text.error() << "\n";
    return 1;
  }
  std::vector<payloads::OrderLine> lines;
  for (auto& row : import::parse_order_csv(*text)) lines.push_back({row.path, row.quantity, row.customer});
  io.out << json::to_compact(lines) << "\n";
  return 0;
}

}  // namespace

VerbList verbs_import() {
  return {
      {"import", "PATH [--dpi N]   import one artwork file; prints its ImportOutcome (--dpi: the fallback resolution)",
       run_import},
      {"order-csv", "PATH   read an order list; prints its rows (path, quantity, customer) as written in the file",
       run_order_csv},
  };
}

}  // namespace tq::tools
