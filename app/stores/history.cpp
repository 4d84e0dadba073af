/*
 * Keeps the export history within its capacity and turns it into CSV text. Adding and clearing go
 * through the store's change, which edits the list and writes its file under one lock. The export
 * formats and writes the CSV inside the store's read, so no record can come or go halfway through.
 * New records go to the back of the list, so trimming takes from the front.
 */
#include "app/stores/history.hpp"

#include <fmt/format.h>

#include "app/stores/file_text.hpp"
#include "core/biz/csv.hpp"

namespace tq::stores {
namespace {

constexpr std::string_view kCsvHeader =
    "timestamp,job,preset,sheets,roll_length_m,area_m2,waste_pct,material_cost,currency\n";

// The numbers are divided as doubles and that double is rounded by the formatter (ties to even on
// its exact binary value), not rounded as decimal text.
void append_line(std::string& out, const payloads::HistoryRecord& r) {
  fmt::format_to(std::back_inserter(out), "{},{},{},{},", r.ts, biz::csv_escape(r.jobName),
                 biz::csv_escape(r.presetName), r.sheets);
  // Micrometres become metres: 1500000 prints as 1.500. An absent length leaves the field empty,
  // while the comma after it is still written to keep the columns in line with the header.
  if (r.usedLengthUm) fmt::format_to(std::back_inserter(out), "{:.3f}", static_cast<double>(*r.usedLengthUm) / 1e6);
  out += ',';
  // Divided by 1e12 because the area is squared: 2500000000000 prints as 2.5000.
  if (r.usedAreaUm2) fmt::format_to(std::back_inserter(out), "{:.4f}", static_cast<double>(*r.usedAreaUm2) / 1e12);
  // The waste is held as a fraction and the cost in hundredths: 0.125 prints as 12.5 and 1999 as
  // 19.99.
  fmt::format_to(std::back_inserter(out), ",{:.1f},{:.2f},{}\n", r.wastePct * 100.0,
                 static_cast<double>(r.materialCost) / 100.0, biz::csv_escape(r.currency));
}

}  // namespace

std::string history_csv(const std::vector<payloads::HistoryRecord>& records) {
  std::string out(kCsvHeader);
  // 96 bytes a record is only an estimate; longer lines make the string grow.
  out.reserve(kCsvHeader.size() + records.size() * 96);
  for (const auto& record : records) append_line(out, record);
  return out;
}

std::vector<payloads::HistoryRecord> list_history(const HistoryStore& store) { return store.copy(); }

std::expected<void, std::string> add_history(HistoryStore& store, payloads::HistoryRecord record) {
  return store.change([&](std::vector<payloads::HistoryRecord>& list) {
    list.push_back(std::move(record));
    if (list.size() > kHistoryCapacity) {
      // Removes the whole excess, not just one record: a list of 5003 loses its first 3.
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kHistoryCapacity));
    }
  });
}

std::expected<void, std::string> clear_history(HistoryStore& store) {
  return store.change([](std::vector<payloads::HistoryRecord>& list) { list.clear(); });
}

std::expected<void, std::string> export_history_csv(const HistoryStore& store, const std::filesystem::path& path) {
  // Like an export, the CSV makes the folder it goes into.
  std::error_code ec;
  // A bare file name has no parent path, so nothing is created and ec stays clear.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return store.read([&](const std::vector<payloads::HistoryRecord>& list) {
    return write_file_text(path, history_csv(list));
  });
}

}  // namespace tq::stores
