/*
 * Computes amounts in 128 bits, replacing an overflowing result by the nearer limit, and formats
 * amounts and quantities as text. The functions share no state.
 */
#include "core/biz/money.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/json/saturating.hpp"

namespace tq::biz {
namespace {

// Built from 2^126 because shifting a one into the sign bit would not give a positive value.
constexpr i128 kI128Max = ((i128{1} << 126) - 1) * 2 + 1;
constexpr i128 kI128Min = -kI128Max - 1;

}  // namespace

i128 mul_sat(i128 a, i128 b) {
  i128 out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  // An overflowing product has no zero operand, so equal signs mean it was too large and differing
  // signs too small.
  return (a < 0) == (b < 0) ? kI128Max : kI128Min;
}

i128 add_sat(i128 a, i128 b) {
  i128 out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // A sum overflows only when both operands have the same sign, so the sign of a decides.
  return a < 0 ? kI128Min : kI128Max;
}

std::int64_t to_i64_sat(i128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

i128 div_round_half_up(i128 x, i128 d) { return add_sat(x, d / 2) / d; }

std::int64_t round_money(double v) { return json::round_saturating<std::int64_t>(v); }

std::string money_text(std::int64_t minor) {
  // The magnitude in unsigned form, so that the most negative amount has one too.
  const std::uint64_t magnitude =
      minor < 0 ? static_cast<std::uint64_t>(-(minor + 1)) + 1 : static_cast<std::uint64_t>(minor);
  // The sign is written apart because zero whole units cannot carry it: -5 becomes -0.05.
  return fmt::format("{}{}.{:02}", minor < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

std::string fixed_decimals(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

}  // namespace tq::biz
