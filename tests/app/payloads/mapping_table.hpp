#pragma once
// Tables of what a request record makes of the export options: each row sets one field of the
// request to a value other than its default and says what that changes in the options, so that a
// field the mapping drops (or sends elsewhere) fails its row.

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "core/export_options/json_forms.hpp"
#include "core/json/json.hpp"

namespace tq::payloads::testing {

template <class Request>
struct MappingRow {
  const char* field;
  std::function<void(Request&)> set;
  std::function<void(output::ExportOptions&)> expect;  // empty: the options stay as they were
};

/// Maps `base` and, for each row, `base` with the row's field set; the row's options must be the
/// base's with the row's change (compared as the options' JSON text and their printer profile),
/// and a row that expects a change must make one.
template <class Request, class Map>
void check_mapping(const Map& map, const Request& base, std::span<const MappingRow<Request>> rows) {
  const output::ExportOptions from_base = map(base);
  const std::string base_text = json::to_compact(from_base);
  for (const MappingRow<Request>& row : rows) {
    Request req = base;
    row.set(req);
    const output::ExportOptions got = map(req);
    output::ExportOptions want = map(base);
    if (row.expect) row.expect(want);
    EXPECT_EQ(json::to_compact(got), json::to_compact(want)) << row.field;
    EXPECT_EQ(got.printerProfile, want.printerProfile) << row.field;
    if (row.expect) {
      EXPECT_NE(json::to_compact(got), base_text) << row.field << " changes nothing";
    }
  }
}

}  // namespace tq::payloads::testing
