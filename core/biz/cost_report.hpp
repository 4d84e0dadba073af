#pragma once
// The CSV cost report: a cost breakdown as key, value and unit lines (UTF-8, line feeds, no
// byte-order mark). Knows the breakdown and the item names it is given, nothing of where the text
// goes.

#include <map>
#include <string>
#include <string_view>

#include "core/biz/cost.hpp"

namespace tq::biz {

/// The report text: the header, one line per item ("{name} x{count}", the name from `names` or
/// the item id), the consumables, the money lines, the sheets, the used length and area (when
/// present) and the waste. Amounts are money texts with `currency` as their unit.
std::string write_cost_report_csv(const CostBreakdown& cost, std::string_view currency,
                                  const std::map<std::string, std::string>& names);

}  // namespace tq::biz
