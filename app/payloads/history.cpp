/*
 * Converts history records from and to JSON by handing each call to the json templates, which
 * follow the record's json_description in the header. A failed read comes back as the error side
 * of std::expected.
 */
#include "app/payloads/history.hpp"

namespace tq::payloads {

std::expected<HistoryRecord, std::string> history_record_arg(const json::Invocation& inv, std::string_view key) {
  return json::read_arg<HistoryRecord>(inv, key);
}

std::expected<HistoryRecord, std::string> history_record_from_value(const json::Value& value) {
  return json::from_value<HistoryRecord>(value);
}

std::expected<std::vector<HistoryRecord>, json::JsonReadError> history_from_json(std::string_view bytes) {
  return json::from_text<std::vector<HistoryRecord>>(bytes);
}

std::string history_to_pretty_json(const std::vector<HistoryRecord>& records) { return json::to_pretty(records); }

}  // namespace tq::payloads
