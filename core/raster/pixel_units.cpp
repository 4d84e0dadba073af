/*
 * Converts µm to pixels in double precision, with one rounding shared by both variants, and limits
 * the result before casting, since casting an out-of-range double is undefined. At 300 dpi, 25400
 * µm gives 300.
 */
#include "core/raster/pixel_units.hpp"

#include <cmath>
#include <limits>

namespace tq::output {
namespace {

double px_measure(std::int64_t um, std::uint32_t dpi) {
  return std::round(static_cast<double>(um) / 1000.0 / 25.4 * static_cast<double>(dpi));
}

}  // namespace

std::uint32_t um_to_px(std::int64_t um, std::uint32_t dpi) {
  const double v = px_measure(um, dpi);
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int64_t um_to_px_signed(std::int64_t um, std::uint32_t dpi) {
  const double v = px_measure(um, dpi);
  // 9.2e18 lies just below 2^63, so what passes both checks fits.
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace tq::output
