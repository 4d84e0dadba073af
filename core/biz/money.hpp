#pragma once
// Integer money arithmetic and the texts of amounts and measured quantities: products and
// quotients of minor units in 128 bits that clamp instead of wrapping, division rounding half up
// by adding half the divisor, and the fixed-decimal texts of the reports. Knows no record.

#include <cstdint>
#include <string>

namespace tq::biz {

/// Exact intermediates for products of 64-bit amounts and lengths.
__extension__ using i128 = __int128;

/// a * b and a + b, clamped to the 128-bit range when they would leave it.
i128 mul_sat(i128 a, i128 b);
i128 add_sat(i128 a, i128 b);
/// The value clamped into the signed 64-bit range.
std::int64_t to_i64_sat(i128 v);

/// x / d rounding half up: d / 2 is added to x before a division truncating toward zero. d > 0.
i128 div_round_half_up(i128 x, i128 d);

/// A float rounded to the nearest integer, halves away from zero; NaN gives 0, values beyond the
/// 64-bit range give its limit.
std::int64_t round_money(double v);

/// Minor units as whole units, a point and two digits, a minus sign before a negative amount:
/// 123456 -> "1234.56", -50 -> "-0.50".
std::string money_text(std::int64_t minor);

/// The value with exactly `decimals` decimals, no thousands separator, an exact tie going to the
/// even digit.
std::string fixed_decimals(double value, int decimals);

}  // namespace tq::biz
