#pragma once
// Saturating conversion of a double to an integer type: NaN gives 0, halves round away from zero,
// values beyond the type's range give its limit. A plain cast of such values is undefined.

#include <cmath>
#include <concepts>
#include <limits>

namespace tq::json {

template <std::integral I>
constexpr I round_saturating(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
  if (r <= lo) return std::numeric_limits<I>::min();
  if (r >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(r);
}

}  // namespace tq::json
