// tqcore read RECORD [--pretty]: reads one record from stdin and writes it back.
#include <algorithm>
#include <ostream>

#include "record_io.hpp"
#include "verb.hpp"

namespace tq::tools {

namespace {

// Finds a record type by name, reads it from stdin and writes it back, which shows what the reader
// and writer make of a given text. The name is settled before stdin is read, and an unknown or
// absent one returns 2 with the list of known names.
int run_read(VerbIo& io) {
  const RecordList records = all_records();
  std::string name;
  bool pretty = false;
  for (const std::string& a : io.args) {
    // The flag may stand before or after the record name; only a second name is refused.
    if (a == "--pretty") {
      pretty = true;
    } else if (name.empty()) {
      name = a;
    } else {
      io.err << "unexpected argument `" << a << "`\n";
      return 2;
    }
  }
  auto it = std::find_if(records.begin(), records.end(), [&](const RecordIo& r) { return r.name == name; });
  if (it == records.end()) {
    io.err << (name.empty() ? "missing record name" : "unknown record `" + name + "`") << "; known records:";
    for (const RecordIo& r : records) io.err << " " << r.name;
    io.err << "\n";
    return 2;
  }
  const std::string text = read_all(io.in);
  auto out = it->round_trip(text, pretty ? tq::json::Layout::Pretty : tq::json::Layout::Compact);
  if (!out) {
    io.err << out.error() << "\n";
    return 1;
  }
  // Printed as the round trip returned it, with no newline added.
  io.out << *out;
  return 0;
}

}  // namespace

VerbList verbs_read() {
  return {{"read", "RECORD [--pretty]   read a record (RectUm, JobManifest, ...) from stdin, write it back",
           run_read}};
}

}  // namespace tq::tools
