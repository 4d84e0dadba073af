// tqcore history-csv / builtin-presets: the history CSV and the built-in presets by hand.
#include <ostream>

#include "app/payloads/history.hpp"
#include "app/payloads/presets.hpp"
#include "app/stores/history.hpp"
#include "app/stores/presets.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

// Prints the history CSV of records read from stdin, or the built-in presets as indented JSON.
// Only the CSV verb reads stdin; the presets verb needs no input, so its one failure is an
// unexpected argument, with exit code 2.
int run_history_csv(VerbIo& io) {
  if (!io.args.empty()) {
    io.err << "usage: tqcore history-csv  (HistoryRecord list on stdin)\n";
    return 2;
  }
  auto records = payloads::history_from_json(read_all(io.in));
  if (!records) {
    io.err << records.error().text() << "\n";
    return 1;
  }
  // The CSV goes out as history_csv made it; no newline is added.
  io.out << stores::history_csv(*records);
  return 0;
}

int run_builtin_presets(VerbIo& io) {
  if (!io.args.empty()) {
    io.err << "usage: tqcore builtin-presets\n";
    return 2;
  }
  io.out << payloads::presets_to_pretty_json(stores::builtin_presets()) << "\n";
  return 0;
}

}  // namespace

VerbList verbs_stores() {
  return {{"history-csv", "  the history CSV of the HistoryRecord list on stdin", run_history_csv},
          {"builtin-presets", "  the eleven built-in material presets, indented", run_builtin_presets}};
}

}  // namespace tq::tools
