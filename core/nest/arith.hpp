#pragma once
// Saturating 64-bit arithmetic for lengths that come from outside input: a hand-edited job may
// carry values near the limits, and a sum past them must clamp instead of wrapping.

#include <cstdint>
#include <limits>

namespace tq::nest {

/// Exact intermediates for products and sums of 64-bit lengths.
__extension__ using i128 = __int128;

inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

/// Clamps a 128-bit value into the signed 64-bit range.
constexpr std::int64_t saturate_i64(i128 v) {
  if (v > kI64Max) return kI64Max;
  if (v < kI64Min) return kI64Min;
  return static_cast<std::int64_t>(v);
}

constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  return saturate_i64(static_cast<i128>(a) + b);
}

constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  return saturate_i64(static_cast<i128>(a) - b);
}

}  // namespace tq::nest
