/*
 * Fixes the text of the cost report line by line: items first, then ink, glue, costs, sheets and
 * waste, each with its unit. Amounts are integers in minor units and go through money_text, so no
 * floating point rounding touches them here.
 */
#include "core/biz/cost_report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/biz/money.hpp"

namespace tq::biz {
namespace {

TEST(MoneyText, WholeUnitsPointTwoDigits) {
  struct Case {
    std::int64_t minor;
    const char* text;
  };
  const Case cases[] = {
      {123456, "1234.56"}, {5, "0.05"}, {-150, "-1.50"}, {-50, "-0.50"}, {0, "0.00"}, {-7, "-0.07"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"},
      {std::numeric_limits<std::int64_t>::max(), "92233720368547758.07"},
  };
  // The lowest value has no positive counterpart in 64 bits, so simply negating it before
  // formatting would overflow. For -50 the sign must survive although the whole part is 0.
  for (const auto& c : cases) EXPECT_EQ(money_text(c.minor), c.text) << c.minor;
}

TEST(CostReport, WholeReport) {
  CostBreakdown cost;
  cost.totalSheets = 2;
  // Prints as 1.235 m after rounding to three decimals; the area below is 0.6 m², as 1 m² is 10^12
  // µm².
  cost.usedLengthUm = 1234567;
  cost.usedAreaUm2 = 600000000000;
  cost.wastePct = 0.1234;
  cost.materialCost = 1200;
  cost.inkCost = 300;
  cost.filmCost = 150;
  cost.glueCost = 50;
  cost.inkMl = {2.5, 0.125, 0.375, 1.0, 8.0};  // exact ties go to the even digit
  cost.glueG = 15;
  cost.suggestedPrice = -7;
  // "it-2" has no name in the map, so its line shows the id. The name "other" belongs to no item
  // and adds no line.
  cost.perItem = {{"it-1", 1999, 3}, {"it-2", 5, 1}, {"it-3", -150, 2}, {"it-4", 0, 1}};
  const std::map<std::string, std::string> names{
      {"it-1", "Logo"}, {"it-3", "Shirt, red"}, {"it-4", "Say \"hi\""}, {"other", "unused"}};
  // Escaping covers the whole key, count included, so the closing quote comes after "x2".
  // TOTAL_COST is 1200 + 300 + 150 + 50 = 1700, printed as 17.00.
  EXPECT_EQ(write_cost_report_csv(cost, "EUR", names),
            "key,value,unit\n"
            "Logo x3,19.99,EUR\n"
            "it-2 x1,0.05,EUR\n"
            "\"Shirt, red x2\",-1.50,EUR\n"
            "\"Say \"\"hi\"\" x1\",0.00,EUR\n"
            "INK_ML_C,2.50,ml\n"
            "INK_ML_M,0.12,ml\n"
            "INK_ML_Y,0.38,ml\n"
            "INK_ML_K,1.00,ml\n"
            "INK_ML_WHITE,8.00,ml\n"
            "GLUE_G,15.00,g\n"
            "MATERIAL,12.00,EUR\n"
            "INK,3.00,EUR\n"
            "FILM,1.50,EUR\n"
            "GLUE,0.50,EUR\n"
            "TOTAL_COST,17.00,EUR\n"
            "SUGGESTED_PRICE,-0.07,EUR\n"
            "SHEETS,2,pcs\n"
            "USED_LENGTH,1.235,m\n"
            "USED_AREA,0.6000,m2\n"
            "WASTE,12.34,%\n");
}

TEST(CostReport, NoItemsAndNoMeasuredLength) {
  CostBreakdown cost;  // length and area absent: their lines are left out
  EXPECT_EQ(write_cost_report_csv(cost, "CHF", {}),
            "key,value,unit\n"
            "INK_ML_C,0.00,ml\nINK_ML_M,0.00,ml\nINK_ML_Y,0.00,ml\nINK_ML_K,0.00,ml\nINK_ML_WHITE,0.00,ml\n"
            "GLUE_G,0.00,g\nMATERIAL,0.00,CHF\nINK,0.00,CHF\nFILM,0.00,CHF\nGLUE,0.00,CHF\n"
            "TOTAL_COST,0.00,CHF\nSUGGESTED_PRICE,0.00,CHF\nSHEETS,0,pcs\nWASTE,0.00,%\n");
}

}  // namespace
}  // namespace tq::biz
