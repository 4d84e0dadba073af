/*
 * Builds the report in one string, appending a line at a time in a fixed order. Values become text
 * through the money helpers before line joins them, and item labels are escaped first.
 */
#include "core/biz/cost_report.hpp"

#include <fmt/format.h>

#include "core/biz/csv.hpp"
#include "core/biz/money.hpp"

namespace tq::biz {
namespace {

// Joins the three texts as given and quotes nothing, so a text that may hold a comma must be
// escaped beforehand.
void line(std::string& out, std::string_view key, std::string_view value, std::string_view unit) {
  out.append(key).append(",").append(value).append(",").append(unit).append("\n");
}

}  // namespace

std::string write_cost_report_csv(const CostBreakdown& cost, std::string_view currency,
                                  const std::map<std::string, std::string>& names) {
  std::string out;
  line(out, "key", "value", "unit");
  for (const auto& item : cost.perItem) {
    const auto name = names.find(item.itemId);
    const std::string_view shown = name != names.end() ? std::string_view(name->second) : item.itemId;
    // The count is added before escaping so that the quotes enclose the whole field: Cat, red with
    // count 3 becomes "Cat, red x3".
    line(out, csv_escape(fmt::format("{} x{}", shown, item.count)), money_text(item.cost), currency);
  }
  // Follows the index order of inkMl, which may hold at most these five entries.
  static constexpr std::string_view kInkKeys[] = {"INK_ML_C", "INK_ML_M", "INK_ML_Y", "INK_ML_K", "INK_ML_WHITE"};
  for (std::size_t i = 0; i < cost.inkMl.size(); ++i) line(out, kInkKeys[i], fixed_decimals(cost.inkMl[i], 2), "ml");
  line(out, "GLUE_G", fixed_decimals(cost.glueG, 2), "g");
  line(out, "MATERIAL", money_text(cost.materialCost), currency);
  line(out, "INK", money_text(cost.inkCost), currency);
  line(out, "FILM", money_text(cost.filmCost), currency);
  line(out, "GLUE", money_text(cost.glueCost), currency);
  // Widening the first operand makes the whole sum 128-bit, so it cannot overflow before the
  // clamp.
  const i128 total = static_cast<i128>(cost.materialCost) + cost.inkCost + cost.filmCost + cost.glueCost;
  line(out, "TOTAL_COST", money_text(to_i64_sat(total)), currency);
  line(out, "SUGGESTED_PRICE", money_text(cost.suggestedPrice), currency);
  line(out, "SHEETS", fmt::format("{}", cost.totalSheets), "pcs");
  if (cost.usedLengthUm)
    line(out, "USED_LENGTH", fixed_decimals(static_cast<double>(*cost.usedLengthUm) / 1e6, 3), "m");
  if (cost.usedAreaUm2)
    line(out, "USED_AREA", fixed_decimals(static_cast<double>(*cost.usedAreaUm2) / 1e12, 4), "m2");
  // wastePct is a fraction: 0.125 prints as 12.50.
  line(out, "WASTE", fixed_decimals(cost.wastePct * 100, 2), "%");
  return out;
}

}  // namespace tq::biz
