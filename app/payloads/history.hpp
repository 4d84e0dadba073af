#pragma once
// The history record (`HistoryRecord`, one finished export): the argument "record" of
// add_history, the reply of list_history and the list of "history.json", oldest first.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

struct HistoryRecord {
  std::int64_t ts = 0;  // seconds since 1970-01-01 UTC
  std::string jobName;
  std::string presetName;  // the preset's name, not its id
  std::uint32_t sheets = 0;
  std::optional<std::int64_t> usedLengthUm;
  std::optional<std::int64_t> usedAreaUm2;
  double wastePct = 0.0;  // a fraction from 0 to 1
  std::int64_t materialCost = 0;  // minor units of `currency`: material, ink, film and glue
  std::string currency;
  bool operator==(const HistoryRecord&) const = default;
};

constexpr auto json_description(tq::json::Of<HistoryRecord>) {
  using namespace tq::json;
  using H = HistoryRecord;
  return record<H>("HistoryRecord",
                   required("ts", &H::ts),
                   required("jobName", &H::jobName),
                   required("presetName", &H::presetName),
                   required("sheets", &H::sheets),
                   optional("usedLengthUm", &H::usedLengthUm),
                   optional("usedAreaUm2", &H::usedAreaUm2),
                   required("wastePct", &H::wastePct),
                   required("materialCost", &H::materialCost),
                   required("currency", &H::currency));
}

/// The argument `key` (add_history: "record") of an invocation.
std::expected<HistoryRecord, std::string> history_record_arg(const json::Invocation& inv, std::string_view key);
/// One record from a parsed value: an object by keys, an array by position.
std::expected<HistoryRecord, std::string> history_record_from_value(const json::Value& value);
/// The whole of "history.json": one array of records, read whole or not at all.
std::expected<std::vector<HistoryRecord>, json::JsonReadError> history_from_json(std::string_view bytes);
/// The list in the indented layout of the stored files, in the given order.
std::string history_to_pretty_json(const std::vector<HistoryRecord>& records);

}  // namespace tq::payloads
