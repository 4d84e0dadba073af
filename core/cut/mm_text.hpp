#pragma once
// Millimetre texts of whole-micrometre values, as the cut files write them.

#include <cstdint>
#include <string>

namespace tq::output {

/// The value in mm with exactly three decimals ("12.000", "-0.500").
std::string mm_three_decimals(std::int64_t um);

/// A whole number of mm without a point ("12", "-3"), anything else with three decimals
/// ("12.500", "0.001").
std::string mm_whole_or_three_decimals(std::int64_t um);

}  // namespace tq::output
