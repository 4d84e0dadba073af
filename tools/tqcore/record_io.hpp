#pragma once
// The records that `tqcore read` can read and write back, by name. Each module lists its own in
// tools/tqcore/records_<module>.cpp as `RecordList records_<module>()` built with record_io<T>.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace tq::tools {

struct RecordIo {
  std::string name;
  /// Reads the record from JSON text and writes it again; the reader's error text on failure.
  std::function<std::expected<std::string, std::string>(std::string_view text, tq::json::Layout layout)>
      round_trip;
};

using RecordList = std::vector<RecordIo>;

/// A record, a list or an enumeration under the given name.
template <class T>
RecordIo record_io(std::string name) {
  return {std::move(name),
          [](std::string_view text, tq::json::Layout layout) -> std::expected<std::string, std::string> {
            auto value = tq::json::from_text<T>(text);
            if (!value) return std::unexpected(value.error().text());
            return tq::json::to_text(*value, layout);
          }};
}

/// A described record under the name its description carries ("struct {name}" in messages).
template <tq::json::DescribedRecord T>
RecordIo record_io() {
  return record_io<T>(std::string(tq::json::description_of<T>.name));
}

/// Every module's records, in module order.
RecordList all_records();

}  // namespace tq::tools
