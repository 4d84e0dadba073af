// `tqcore history-csv` and `tqcore builtin-presets` end to end.
#include <gtest/gtest.h>

#include <string>

#include "app/payloads/presets.hpp"
#include "app/stores/presets.hpp"
#include "tests/tools/tqcore/run_tqcore.hpp"

namespace {

using tq::tools::test::run_tqcore;
using tq::tools::test::ToolRun;

// Checks the two verbs that print stored data: history records as CSV and the built-in presets as
// JSON. Each runs the tool once and compares the full text; the history test also sends an
// incomplete record.
TEST(TqcoreStores, HistoryCsvPrintsTheHeaderAndOneLinePerRecord) {
  // Covers the conversions: 1234567 µm prints as 1.235 m, a fraction of 0.125 as 12.5, and a cost
  // of -50 as -0.50. Null and absent measures both leave an empty field.
  auto run = run_tqcore("history-csv", R"([
    {"ts": 1700000000, "jobName": "Shirts, May", "presetName": "DTF roll 560 mm", "sheets": 2,
     "usedLengthUm": 1234567, "usedAreaUm2": null, "wastePct": 0.125, "materialCost": -50, "currency": "EUR"},
    {"ts": 1, "jobName": "b", "presetName": "p", "sheets": 0, "wastePct": 0, "materialCost": 1999, "currency": "EUR"}])");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "timestamp,job,preset,sheets,roll_length_m,area_m2,waste_pct,material_cost,currency\n"
            "1700000000,\"Shirts, May\",DTF roll 560 mm,2,1.235,,12.5,-0.50,EUR\n"
            "1,b,p,0,,,0.0,19.99,EUR\n");

  auto bad = run_tqcore("history-csv", R"([{"ts": 1}])");
  EXPECT_NE(bad.status, 0);
  EXPECT_TRUE(bad.out.starts_with("missing field")) << bad.out;
}

TEST(TqcoreStores, BuiltinPresetsPrintsTheElevenIndented) {
  auto run = run_tqcore("builtin-presets", "");
  EXPECT_EQ(run.status, 0);
  // Compares with the library's own text, so changing a preset needs no edit here.
  EXPECT_EQ(run.out, tq::payloads::presets_to_pretty_json(tq::stores::builtin_presets()) + "\n");
}

}  // namespace
